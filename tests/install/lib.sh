# lib.sh - what the install tests share: a scratch folder, skipping, waiting, an X server.
set -uo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quelt-install.XXXXXX")
cleanup=("rm -rf '$scratch'")
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
need() { for t in "$@"; do command -v "$t" >/dev/null || skip "$t is not installed"; done; }

# until SECONDS_ seconds have passed, until the command succeeds
waitfor() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}

# An Xvfb of its own, its display number chosen by itself; sets DISPLAY.
startx() {
  Xvfb -displayfd 3 -screen 0 "${1:-800x600x24}" -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  local pid=$!
  cleanup+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
  waitfor 30 eval "test -s '$scratch/display' || ! kill -0 $pid 2>/dev/null"
  [[ -s $scratch/display ]] || skip "Xvfb could not start here"
  export DISPLAY=:$(head -1 "$scratch/display")
}

# The credit line and status 0 of a run that ended by itself.
credit="quelt - a turning, zooming, rippling picture. Thanks for watching."
ranwell() {  # NAME STATUS OUTFILE ERRFILE
  [[ $2 -eq 0 && $(cat "$3") == "$credit" ]] || fail "$1: status $2, said: $(cat "$3" "$4")"
}
