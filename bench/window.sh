#!/usr/bin/env bash
# window.sh - the window display measured under Xvfb (no GPU): wall time of FRAMES frames
# against FRAMES / 70.086 s, and the whole process's CPU use at the default window size.
# Usage: bench/window.sh [FRAMES]   (builds the release program first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-700}
"$root/scripts/setup"
"$root/scripts/build"
n=90
while [[ -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
dir=$(mktemp -d)
cd "$dir"
/usr/bin/time -o "$dir/time" -f "%e %U %S" env DISPLAY=":$n" QUELT_DISPLAY=window QUELT_FRAMES="$frames" \
  "$root/build/run/quelt" </dev/null >/dev/null 2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }
out=$(tail -1 "$dir/time")
rm -rf "$dir"
read -r wall user sys <<<"$out"
awk -v f="$frames" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  want = f * 1796 / 125875
  printf "window, %d frames: %.3f s of wall time, %.3f s wanted (%+.2f %%); CPU %.1f %% of one core\n",
    f, w, want, (w - want) / want * 100, (u + s) / w * 100 }'
