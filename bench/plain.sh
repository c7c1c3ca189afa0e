#!/usr/bin/env bash
# plain.sh - the instructions a frame of the renderer's and the window scaler's plain paths (those
# of builds without x86's vector instructions, ARM64's among them), counted by callgrind on this
# machine's release build (quelt_plaincount): drawframe, and sharpscale at each size given
# (default 1920x1080), each over 100 and 200 frames, the difference over 100 being one frame.
# Then, where the cross compiler and qemu-user-static are, the same driver built for ARM64
# against scripts/arm64's build, its instructions counted by QEMU's trace of one instruction at
# a time over 1 and 2 frames: the frame step and drawframe (at 1x1), and the scaler at each
# size (the frame step and drawframe taken off), plain and by NEON.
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

command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64-static >/dev/null || exit 0
"$root/scripts/arm64"
arm=$root/build/arm64 sysroot=$root/build/arm64-sysroot
libs=$sysroot/usr/lib/aarch64-linux-gnu
aarch64-linux-gnu-g++ -O2 -std=c++20 -DQUELT_PLAIN -I"$root/src" -I"$root/bench" "$root/bench/plaincount.cpp" \
  "$root/src/render.cpp" "$arm/libcore.a" "$arm/libdevice.a" -L"$libs" -Wl,-rpath-link,"$sysroot/lib/aarch64-linux-gnu:$libs" \
  -lpng16 -lgif -lz -o "$dir/plaincount"
traced() {  # FRAMES W H [vector]: the instructions the whole run executes
  qemu-aarch64-static -L "$sysroot" -singlestep -d nochain,exec "$dir/plaincount" "$@" 2>&1 >/dev/null | grep -c '^Trace'
}
base=$(($(traced 2 1 1) - $(traced 1 1 1)))
echo "ARM64: frame step and drawframe, plain: $base instructions a frame"
for size in "${@:-1920x1080}"; do
  w=${size%x*} h=${size#*x}
  for way in plain vector; do
    echo "ARM64: sharpscale, $way, ${w}x${h}: $(($(traced 2 "$w" "$h" $way) - $(traced 1 "$w" "$h" $way) - base)) instructions a frame"
  done
done
