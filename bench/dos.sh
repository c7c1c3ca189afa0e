#!/usr/bin/env bash
# dos.sh - QBENCH.COM in a headless DOSBox at fixed speeds: drawframe's frames a second and its
# instructions a pixel, the plain per-pixel map beside it, and the demo's own loop as it shows at
# the retrace against the retrace's own rate (its frame step alone). DOSBox's cycles are about
# instructions a millisecond (its normal core counts one an instruction): 8000 stands for a 386DX
# at 33 MHz, 26800 for a 486DX2 at 66 MHz, and drawframe's instructions a pixel are the cycles
# of a second over its frames and 64,000 pixels.
# Usage: bench/dos.sh [cycles ...]   (QUELT_VS=revision: that commit's renderer beside this
# tree's, both under this tree's QBENCH.COM, in each row)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vs=${QUELT_VS:-}
tmp=$(mktemp -d /tmp/quelt-dosbench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/dos" "$root/build/dos" 2>/dev/null
builds=(this)
mkdir -p "$tmp/this"
cp "$root/build/dos/QBENCH.COM" "$tmp/this/"
if [[ -n $vs ]]; then
  # that commit's tree with this one's benchmark program
  mkdir "$tmp/src"
  git -C "$root" archive "$vs" | tar -x -C "$tmp/src"
  cp "$root/bench/dos/bench.cpp" "$tmp/src/bench/dos/bench.cpp"
  cp "$root/tests/reference.h" "$tmp/src/tests/reference.h"  # the frame state it sets
  "$tmp/src/scripts/dos" "$tmp/src/build" 2>/dev/null
  builds+=("$(git -C "$root" rev-parse --short "$vs")")
  mkdir -p "$tmp/${builds[1]}"
  cp "$tmp/src/build/QBENCH.COM" "$tmp/${builds[1]}/"
fi

run() {  # cycles, build: QBENCH's line into its folder's OUT.TXT
  cat >"$tmp/$2-$1.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=normal
cputype=386
cycles=fixed $1
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
[autoexec]
mount c $tmp/$2
c:
QBENCH > OUT$1.TXT
exit
CONF
  mkdir -p "$tmp/home-$2-$1"
  HOME=$tmp/home-$2-$1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$tmp/$2-$1.conf" >/dev/null 2>&1
}

# Every run at once, each in a DOSBox of its own: at fixed cycles the emulated time, and with it
# every figure, does not depend on how busy the host is.
cycles=(8000 26800)
(($#)) && cycles=("$@")
pids=()
for n in "${cycles[@]}"; do
  for b in "${builds[@]}"; do
    run "$n" "$b" &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p"; done

printf '%-7s %-8s %10s %11s %10s %10s %10s\n' cycles build drawframe "instr/px" "plain map" shown retraces
for n in "${cycles[@]}"; do
  for b in "${builds[@]}"; do
    line=$(tr -d '\r' <"$tmp/$b/OUT$n.TXT")
    # drawframe F frames a second, plain map P; shown at the retrace S of R
    read -r f p s r < <(sed -n 's/^drawframe \([0-9.]*\) .*plain map \([0-9.]*\); shown at the retrace \([0-9.]*\) of \([0-9.]*\)$/\1 \2 \3 \4/p' <<<"$line")
    [[ -n ${r:-} ]] || { echo "dos.sh: $b at $n cycles: $line" >&2; exit 1; }
    awk -v n="$n" -v b="$b" -v f="$f" -v p="$p" -v s="$s" -v r="$r" 'BEGIN {
      printf "%-7s %-8s %10.2f %11.2f %10.2f %10.2f %10.2f\n", n, b, f, n * 1000 / f / 64000, p, s, r }'
    f= p= s= r=
  done
done
