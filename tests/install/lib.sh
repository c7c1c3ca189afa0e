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

# The share of the X screen in the colours of a BMP's colour table, as the DAC widens them (the
# screen in the built-in picture's: share assets/quelt.bmp).
share() {  # BMP
  local palette
  palette=$(od -An -v -tu1 -j54 -N1024 "$1")
  import -window root "$scratch/screen.png" 2>/dev/null || { echo 0; return; }
  convert "$scratch/screen.png" -format %c histogram:info:- | awk -v pal="$palette" '
    BEGIN { n = split(pal, v); for (k = 1; k + 3 <= n; k += 4) {
              c = ""
              for (j = 2; j >= 0; j--) c = c sprintf("%02X", int((int(v[k + j] / 4) * 255 + 31) / 63))
              known[c] = 1 } }
    { count = $1 + 0; all += count; if (substr($0, index($0, "#") + 1, 6) in known) got += count }
    END { printf "%.2f\n", all ? got / all : 0 }'
}

# The credit line and status 0 of a run that ended by itself.
credit="quelt - a turning, zooming, rippling picture. Thanks for watching."
ranwell() {  # NAME STATUS OUTFILE ERRFILE
  [[ $2 -eq 0 && $(cat "$3") == "$credit" ]] || fail "$1: status $2, said: $(cat "$3" "$4")"
}
