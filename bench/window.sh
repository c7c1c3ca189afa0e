#!/usr/bin/env bash
# window.sh - the window display measured under Xvfb (no GPU), at each screen size, in a
# window and full screen: the whole process's CPU use (user and system time over wall time,
# in % of one core; the X server's own copy is not in it) and its wall time for FRAMES frames
# against FRAMES / 70.086 s.
# Usage: bench/window.sh [FRAMES] [WxH ...]   (builds the release program first; QUELT_BIN=path
# measures another build, QUELT_VS=path another beside it, run after it in each row)
source "$(dirname "$0")/opening.sh"
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1280x1024 1920x1080 2560x1440 3840x2160)
dir=$(mktemp -d)
xvfb=
trap '[[ -n $xvfb ]] && kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
# one run of a build: "CPU% wall%" of FRAMES frames on the display, in the mode
measure() {
  (cd "$dir" && /usr/bin/time -o "$dir/time" -f "%e %U %S" env DISPLAY="$display" QUELT_DISPLAY=$2 \
    QUELT_FRAMES="$frames" "$1" </dev/null >/dev/null 2>"$dir/err") || { cat "$dir/err" >&2; exit 1; }
  read -r wall user sys < <(tail -1 "$dir/time")
  awk -v f="$frames" -v w="$wall" -v u="$user" -v y="$sys" 'BEGIN {
    want = f * 1796 / 125875
    printf "%8.1f %+8.2f%%", (u + y) / w * 100, (w - want) / want * 100 }'
}
if [[ -n $vs ]]; then
  printf '%-10s %-11s %8s %9s %8s %9s\n' screen display "CPU %" "wall" "vs CPU %" "vs wall"
else
  printf '%-10s %-11s %8s %9s\n' screen display "CPU %" "wall"
fi
for size in "${sizes[@]}"; do
  # a display number of its own: Xvfb picks a free one and says which
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || { echo "window.sh: Xvfb did not start at $size" >&2; exit 1; }
  display=:$(head -1 "$dir/display")
  for mode in window fullscreen; do
    line=$(printf '%-10s %-11s' "$size" "$mode")$(measure "$bin" $mode)
    [[ -n $vs ]] && line+=$(measure "$vs" $mode)
    echo "$line"
  done
  kill $xvfb; wait $xvfb 2>/dev/null || true
  xvfb=
done
