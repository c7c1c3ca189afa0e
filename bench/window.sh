#!/usr/bin/env bash
# window.sh - the window display measured under Xvfb (no GPU), at each screen size, in a
# window and full screen: the whole process's CPU use (user and system time over wall time,
# in % of one core; the X server's own copy is not in it) and its wall time for FRAMES frames
# against FRAMES / 70.086 s.
# Usage: bench/window.sh [FRAMES] [WxH ...]   (builds the release program first; QUELT_BIN=path
# measures another build)
source "$(dirname "$0")/opening.sh"
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1280x1024 1920x1080 2560x1440 3840x2160)
dir=$(mktemp -d)
xvfb=
trap '[[ -n $xvfb ]] && kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
printf '%-10s %-11s %8s %9s\n' screen display "CPU %" "wall"
for size in "${sizes[@]}"; do
  # a display number of its own: Xvfb picks a free one and says which
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || { echo "window.sh: Xvfb did not start at $size" >&2; exit 1; }
  display=:$(head -1 "$dir/display")
  for mode in window fullscreen; do
    (cd "$dir" && /usr/bin/time -o "$dir/time" -f "%e %U %S" env DISPLAY="$display" QUELT_DISPLAY=$mode \
      QUELT_FRAMES="$frames" "$bin" </dev/null >/dev/null 2>"$dir/err") || { cat "$dir/err" >&2; exit 1; }
    read -r wall user sys < <(tail -1 "$dir/time")
    awk -v s="$size" -v m="$mode" -v f="$frames" -v w="$wall" -v u="$user" -v y="$sys" 'BEGIN {
      want = f * 1796 / 125875
      printf "%-10s %-11s %8.1f %+8.2f%%\n", s, m, (u + y) / w * 100, (w - want) / want * 100 }'
  done
  kill $xvfb; wait $xvfb 2>/dev/null || true
  xvfb=
done
