#!/usr/bin/env bash
# window.sh - the window display measured under Xvfb (no GPU), at each screen size, in a
# window and full screen, against its floor in the same run on the same server: a program that
# only fills the 4:3 picture rectangle (stores past the caches) and sends it with XShmPutImage,
# 70.086 times a second, in a window of the same size (bench/windowfloor.cpp). For each, the
# process's CPU in steady state (its threads' time on the CPU from a second after its start to
# the last look before its end, in % of one core) and the X server's over the same span; for
# quelt, also its CPU over the whole run, start-up included, and its wall time for FRAMES
# frames against FRAMES / 70.086 s. Medians of REPS runs (3 unless set), the programs taking
# turns.
# Usage: bench/window.sh [FRAMES] [WxH ...]   (builds the release programs first; QUELT_BIN=path
# measures another build, QUELT_VS=path another beside it, run after it in each turn)
source "$(dirname "$0")/opening.sh"
shift || true
"$root/scripts/build" quelt_windowfloor
floor=$root/build/run/bench/quelt_windowfloor
reps=${REPS:-3}
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1280x1024 1920x1080 2560x1440 3840x2160)
dir=$(mktemp -d)
xvfb=
trap '[[ -n $xvfb ]] && kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
# A process's time on the CPU so far, in ns, all its threads.
cputime() {
  local ns sum=0 task
  for task in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$task" 2>/dev/null || return 1
    sum=$((sum + ns))
  done
  echo "$sum"
}
# The CPU time of the children this shell has waited for, in ms (times in this shell itself).
childcpu() {
  times >"$dir/times"
  tail -1 "$dir/times" | awk '{ n = 0; for (f = 1; f <= 2; f++) { split($f, p, /[ms]/); n += p[1] * 60000 + p[2] * 1000 }
    printf "%d\n", n }'
}
# Every 0.2 s from a second after T0 on, while process PID runs: "its CPU, the X server's, time" in ns.
watch() {
  local cur xcur now
  while kill -0 "$1" 2>/dev/null; do
    now=${EPOCHREALTIME/./}000
    if ((now - $2 >= 1000000000)) && cur=$(cputime "$1") && xcur=$(cputime "$xvfb"); then echo "$cur $xcur $now"; fi
    sleep 0.2
  done
}
# One run of a command on the display, appended to the file named first: its CPU and the X
# server's in steady state (from a second after the start to the last look before the end),
# its CPU over the whole run, start-up included, and its wall time.
run() {
  local into=$1 c0 c1 t0 t1 pid watcher
  shift
  childcpu >"$dir/c0"
  t0=${EPOCHREALTIME/./}000
  (cd "$dir" && exec env DISPLAY="$display" "$@" </dev/null >/dev/null 2>"$dir/err") &
  pid=$!
  watch "$pid" "$t0" >"$dir/looks" &
  watcher=$!
  wait "$pid" || { cat "$dir/err" >&2; exit 1; }
  t1=${EPOCHREALTIME/./}000
  childcpu >"$dir/c1"  # before the watcher is waited for, whose time would count
  wait "$watcher"
  read -r c0 <"$dir/c0"
  read -r c1 <"$dir/c1"
  # the first look, and the last taken while all the threads were there to be counted
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'NR == 1 { s0 = $1; x0 = $2; w0 = $3 } $1 >= s1 { s1 = $1; x1 = $2; w1 = $3 }
    END { printf "%.3f %.3f %.3f %.3f\n", (s1 - s0) / (w1 - w0) * 100, (x1 - x0) / (w1 - w0) * 100, c / (t / 1e6) * 100, t / 1e9 }' \
    "$dir/looks" >>"$into"
}

# The median of column C of a file of runs.
median() { sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
# The window quelt opens on a screen of W x H: the largest 4:3 within three quarters of it, at
# least 640 x 480; full screen, the screen.
windowsize() {
  local w=$(($1 * 3 / 4)) h=$(($2 * 3 / 4))
  if ((w * 3 > h * 4)); then w=$((h * 4 / 3)); else h=$((w * 3 / 4)); fi
  ((w >= 640)) || w=640 h=480
  echo "$w $h"
}
head=$(printf '%-10s %-10s %7s %6s %7s %6s %6s %8s %7s' screen display quelt Xvfb floor Xvfb ratio "+start" wall)
[[ -n $vs ]] && head+=$(printf ' %7s %6s %6s %8s %7s' vs Xvfb ratio "+start" wall)
echo "$head"
echo "(CPU in % of one core from a second after the start to the end; ratio: quelt's over the floor's;"
echo " +start: quelt's CPU over the whole run, start-up included; wall: against ${frames} frames at 70.086 Hz)"
for size in "${sizes[@]}"; do
  # a display number of its own: Xvfb picks a free one and says which
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || { echo "window.sh: Xvfb did not start at $size" >&2; exit 1; }
  display=:$(head -1 "$dir/display")
  for mode in window fullscreen; do
    if [[ $mode == window ]]; then read -r fw fh < <(windowsize "${size%x*}" "${size#*x}"); else fw=${size%x*} fh=${size#*x}; fi
    rm -f "$dir"/runs.*
    for _ in $(seq "$reps"); do
      run "$dir/runs.quelt" QUELT_DISPLAY=$mode QUELT_FRAMES="$frames" "$bin"
      run "$dir/runs.floor" "$floor" "$fw" "$fh" "$frames"
      [[ -z $vs ]] || run "$dir/runs.vs" QUELT_DISPLAY=$mode QUELT_FRAMES="$frames" "$vs"
    done
    q=$(median "$dir/runs.quelt" 1) qx=$(median "$dir/runs.quelt" 2) qc=$(median "$dir/runs.quelt" 3)
    qw=$(median "$dir/runs.quelt" 4) f=$(median "$dir/runs.floor" 1) fx=$(median "$dir/runs.floor" 2)
    line=$(awk -v s="$size" -v m="$mode" -v q="$q" -v qx="$qx" -v f="$f" -v fx="$fx" -v c="$qc" -v w="$qw" -v n="$frames" \
      'BEGIN { want = n * 1796 / 125875
        printf "%-10s %-10s %6.2f%% %5.1f%% %6.2f%% %5.1f%% %5.2fx %7.2f%% %+6.2f%%", s, m, q, qx, f, fx, q / f, c, (w - want) / want * 100 }')
    if [[ -n $vs ]]; then
      v=$(median "$dir/runs.vs" 1) vx=$(median "$dir/runs.vs" 2) vc=$(median "$dir/runs.vs" 3) vw=$(median "$dir/runs.vs" 4)
      line+=$(awk -v v="$v" -v vx="$vx" -v f="$f" -v c="$vc" -v w="$vw" -v n="$frames" 'BEGIN { want = n * 1796 / 125875
        printf " %6.2f%% %5.1f%% %5.2fx %7.2f%% %+6.2f%%", v, vx, v / f, c, (w - want) / want * 100 }')
    fi
    echo "$line"
  done
  kill $xvfb
  wait $xvfb 2>/dev/null || true
  xvfb=
done
