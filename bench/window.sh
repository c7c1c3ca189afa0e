#!/usr/bin/env bash
# window.sh - the window display measured under Xvfb (no GPU), at each screen size, in a
# window and full screen, against its floor in the same run on the same server: a program that
# only fills the 4:3 picture rectangle (stores past the caches) and sends it with XShmPutImage,
# 70.086 times a second, in a window of the same size (bench/windowfloor.cpp). For each, the
# process's CPU (user and system time over wall time, in % of one core, start-up included),
# the X server's CPU over the same span, and quelt's wall time for FRAMES frames against
# FRAMES / 70.086 s; medians of REPS runs (3 unless set), the programs taking turns.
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
tick=$(getconf CLK_TCK)
xticks() { awk '{ print $14 + $15 }' "/proc/$xvfb/stat"; }  # the server's user and system ticks
# One run of a command on the display: "CPU% serverCPU% wall" appended to the file named first.
run() {
  local into=$1 t0 x0 t1 x1
  shift
  x0=$(xticks) t0=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -o "$dir/time" -f "%e %U %S" env DISPLAY="$display" "$@" </dev/null >/dev/null \
    2>"$dir/err") || { cat "$dir/err" >&2; exit 1; }
  t1=$(date +%s%N) x1=$(xticks)
  read -r wall user sys < <(tail -1 "$dir/time")
  awk -v w="$wall" -v u="$user" -v y="$sys" -v x=$((x1 - x0)) -v t=$((t1 - t0)) -v hz="$tick" \
    'BEGIN { printf "%.2f %.2f %.3f\n", (u + y) / w * 100, x / hz / (t / 1e9) * 100, w }' >>"$into"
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
head=$(printf '%-10s %-10s %7s %6s %7s %6s %6s %7s' screen display quelt Xvfb floor Xvfb ratio wall)
[[ -n $vs ]] && head+=$(printf ' %7s %6s %6s %7s' vs Xvfb ratio wall)
echo "$head"
echo "(CPU in % of one core; ratio: quelt's over the floor's; wall: against ${frames} frames at 70.086 Hz)"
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
    q=$(median "$dir/runs.quelt" 1) qx=$(median "$dir/runs.quelt" 2) qw=$(median "$dir/runs.quelt" 3)
    f=$(median "$dir/runs.floor" 1) fx=$(median "$dir/runs.floor" 2)
    line=$(awk -v s="$size" -v m="$mode" -v q="$q" -v qx="$qx" -v f="$f" -v fx="$fx" -v w="$qw" -v n="$frames" \
      'BEGIN { want = n * 1796 / 125875
        printf "%-10s %-10s %6.2f%% %5.1f%% %6.2f%% %5.1f%% %5.2fx %+6.2f%%", s, m, q, qx, f, fx, q / f, (w - want) / want * 100 }')
    if [[ -n $vs ]]; then
      v=$(median "$dir/runs.vs" 1) vx=$(median "$dir/runs.vs" 2) vw=$(median "$dir/runs.vs" 3)
      line+=$(awk -v v="$v" -v vx="$vx" -v f="$f" -v w="$vw" -v n="$frames" 'BEGIN { want = n * 1796 / 125875
        printf " %6.2f%% %5.1f%% %5.2fx %+6.2f%%", v, vx, v / f, (w - want) / want * 100 }')
    fi
    echo "$line"
  done
  kill $xvfb
  wait $xvfb 2>/dev/null || true
  xvfb=
done
