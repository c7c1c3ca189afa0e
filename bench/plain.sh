#!/usr/bin/env bash
# plain.sh - the instructions a frame of the renderer's and the window scaler's plain paths (those
# of builds without x86's vector instructions, ARM64's among them), counted by callgrind on this
# machine's release build (quelt_plaincount): drawframe, and sharpscale at each size given
# (default 1920x1080), each over 100 and 200 frames, the difference over 100 being one frame.
# Usage: bench/plain.sh [WxH...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
command -v valgrind >/dev/null || { echo "plain.sh needs valgrind (Debian: valgrind)" >&2; exit 1; }
"$root/scripts/build" quelt_plaincount
bin=$root/build/run/bench/quelt_plaincount
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count() {  # FUNCTION FRAMES W H: the instructions inside FUNCTION
  valgrind --tool=callgrind --callgrind-out-file="$dir/cg" --toggle-collect="$1" "$bin" "$2" "$3" "$4" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}
perframe() {  # FUNCTION W H
  local one two
  one=$(count "$1" 100 "$2" "$3")
  two=$(count "$1" 200 "$2" "$3")
  echo $(((two - one) / 100))
}
echo "drawframe, plain: $(perframe 'drawframe()' 320 200) instructions a frame"
for size in "${@:-1920x1080}"; do
  w=${size%x*} h=${size#*x}
  echo "sharpscale, plain, ${w}x${h}: $(perframe 'sharpscale*' "$w" "$h") instructions a frame"
done
