#!/usr/bin/env bash
# recordpace.sh - the animation's pace while recording: frames a second over SECONDS s of a
# run at the real 70.086 Hz (the headless display, or the window under an Xvfb of its own),
# recording each kind; the median, lowest and highest of RUNS runs, and the median time the
# recording took to be finished after the run was stopped (SIGINT, which keeps it).
# Usage: bench/recordpace.sh [SECONDS] [RUNS] [KINDS]   (KINDS: gif pngs mp4 webm; needs ffmpeg)
#   QUELT_BIN=path   the program measured (default: build/run/quelt, built first)
#   QUELT_VS=path    another build measured beside it, run for run
#   SHOW=window      the window display under Xvfb instead of the headless one
#   BUSY=N           N busy loops running meanwhile, as on a busy machine
#   CORES=list       everything on these cores only (taskset -c, e.g. 0,1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
runs=${2:-5}
kinds=${3:-gif pngs mp4 webm}
show=${SHOW:-none}
for tool in ffmpeg ffprobe; do
  command -v $tool >/dev/null || { echo "recordpace.sh: $tool is not installed (apt-get install ffmpeg)" >&2; exit 1; }
done
if [ -z "${QUELT_BIN:-}" ]; then
  "$root/scripts/build"
  QUELT_BIN=$root/build/run/quelt
fi
builds=("$(realpath "$QUELT_BIN")")
[ -n "${QUELT_VS:-}" ] && builds+=("$(realpath "$QUELT_VS")")
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

env=(QUELT_DISPLAY=none)
if [ "$show" = window ]; then
  command -v Xvfb >/dev/null || { echo "recordpace.sh: Xvfb is not installed" >&2; exit 1; }
  n=$((90 + RANDOM % 400))
  "${pin[@]}" Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  env=(DISPLAY=":$n" QUELT_DISPLAY=window)
fi
for _ in $(seq "${BUSY:-0}"); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  pids+=($!)
done

# Frames in a recording: its packets (one a frame), or its files.
frames() {
  case $1 in
    pngs) find "$2" -name 'f*.png' | wc -l ;;
    *) ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$2/run.$1" ;;
  esac
}

# One run: "fps catch-up-seconds".
one() {
  local bin=$1 kind=$2 out=$dir/run
  rm -rf "$out" && mkdir "$out"
  local name=run.$kind
  [ "$kind" = pngs ] && name=f%05d.png
  local t0 t1 t2
  t0=$(date +%s.%N)
  (cd "$out" && exec env -u QUELT_BIN -u QUELT_VS "${env[@]}" QUELT_RECORD="$name" "${pin[@]}" "$bin" </dev/null >/dev/null 2>"$dir/err") &
  local pid=$!
  sleep "$seconds"
  t1=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" || true
  t2=$(date +%s.%N)
  grep -q "kept the" "$dir/err" || { echo "recordpace.sh: $bin, $kind:" >&2; cat "$dir/err" >&2; exit 1; }
  awk -v f="$(frames "$kind" "$out")" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.2f %.2f\n", f / (b - a), c - b }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f %.1f %.1f", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2, v[1], v[NR] }'; }

echo "frames a second over $seconds s (70.09 wanted; start-up included), $runs runs, display $show, busy loops ${BUSY:-0}${CORES:+, cores $CORES}"
printf "%-5s  %-44s  %7s  %6s  %6s  %s\n" kind build median lowest highest "finish after the stop (median s)"
for kind in $kinds; do
  for _ in $(seq "$runs"); do  # the builds in turn, so that both see the same machine
    for i in "${!builds[@]}"; do one "${builds[$i]}" "$kind" >>"$dir/$kind.$i"; done
  done
  for i in "${!builds[@]}"; do
    read -r med lo hi <<<"$(cut -d' ' -f1 "$dir/$kind.$i" | median)"
    fin=$(cut -d' ' -f2 "$dir/$kind.$i" | median | cut -d' ' -f1)
    printf "%-5s  %-44s  %7s  %6s  %6s  %s\n" "$kind" "${builds[$i]}" "$med" "$lo" "$hi" "$fin"
  done
done
