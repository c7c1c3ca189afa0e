#!/usr/bin/env bash
# QBENCH.COM in a headless DOSBox at fixed speeds: drawframe against the plain per-pixel map,
# frames a second, and the demo's own loop as it shows at the retrace. DOSBox's cycles are about instructions a millisecond: 8000 stands for a
# 386DX at 33 MHz, 26800 for a 486DX2 at 66 MHz. Usage: bench/dos.sh [cycles ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/dos" "$root/build/dos"
tmp=$(mktemp -d /tmp/quelt-dosbench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/c"
cp "$root/build/dos/QBENCH.COM" "$tmp/c/"
for cycles in "${@:-8000 26800}"; do
  for n in $cycles; do
    cat >"$tmp/run.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=normal
cputype=386
cycles=fixed $n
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
mount c $tmp/c
c:
QBENCH > OUT.TXT
exit
CONF
    HOME=$tmp SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$tmp/run.conf" >/dev/null 2>&1
    printf 'cycles=fixed %-6s %s\n' "$n" "$(tr -d '\r' <"$tmp/c/OUT.TXT")"
  done
done
