#!/usr/bin/env bash
# overhead.sh - what the whole program costs per frame beyond framestep and drawframe, counted
# in instructions by callgrind (repeatable on a noisy machine, unlike seconds): each is run for
# 500 and 1000 frames, and the difference over 500 is one frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
command -v valgrind >/dev/null || { echo "overhead.sh needs valgrind (sudo apt-get install valgrind)" >&2; exit 1; }
"$root/scripts/build" quelt quelt_drawloop
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
count() {  # instructions of a command
  valgrind --tool=callgrind --callgrind-out-file="$dir/cg" "$@" </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
p1=$(QUELT_DISPLAY=none QUELT_FRAMES=500 count "$root/build/run/quelt")
p2=$(QUELT_DISPLAY=none QUELT_FRAMES=1000 count "$root/build/run/quelt")
l1=$(count "$root/build/run/bench/quelt_drawloop" 500)
l2=$(count "$root/build/run/bench/quelt_drawloop" 1000)
awk -v p1="$p1" -v p2="$p2" -v l1="$l1" -v l2="$l2" 'BEGIN {
  p = (p2 - p1) / 500; l = (l2 - l1) / 500
  printf "instructions a frame: whole program %.0f, framestep + drawframe %.0f: %+.0f (%+.3f %%)\n",
    p, l, p - l, (p - l) / l * 100 }'
