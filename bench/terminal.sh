#!/usr/bin/env bash
# terminal.sh - the terminal display measured: its sixel encoder against libsixel's (bytes and
# time a frame, medians); in a 160 x 50 tmux pane (half blocks, each colour mode); and under
# Xvfb in xterm as a VT340 (sixel, 256 registers) and in kitty (its images), at 640 x 480 and
# 1280 x 960: the animation's steps a second (FRAMES steps over the run's time) and the frames
# the terminal showed a second (a square of the screen inside the picture read back every
# half millisecond, each change a frame; bench/framecount.cpp), with the picture's size on the
# screen. Beside each terminal the same frames replayed to it with no encoder at 70.086 a
# second (those whose time has passed left out), and for xterm as fast as it reads them; with
# QUELT_VS, another build (such as main's before a change).
# Usage: bench/terminal.sh [FRAMES]   (builds the release program first; QUELT_BIN=path another,
#        QUELT_VS=path another beside it)
source "$(dirname "$0")/opening.sh"
"$root/scripts/build" quelt_framecount quelt_termframes quelt_sixelrace
tools=$root/build/run/bench
dir=$(mktemp -d)
sock=quelt-bench-$$
xvfb=
trap 'tmux -L $sock kill-server 2>/dev/null; [[ -n $xvfb ]] && kill $xvfb; rm -rf "$dir"' EXIT

echo "sixel encoder, 64 frames of the cycle:"
"$tools/quelt_sixelrace" 64

# The demo's run in the terminal, its start and end times noted: setting, program.
runner() {
  cat >"$dir/run.sh" <<SCRIPT
cd "$dir"
unset TMUX STY
start=\$(date +%s.%N)
$1
end=\$(date +%s.%N)
echo "\$start \$end" > times
touch done
sleep 30
SCRIPT
}
waitdone() {
  for _ in $(seq 600); do [[ -e $dir/done ]] && break; sleep 0.1; done
  [[ -e $dir/done ]] || { echo "terminal.sh: the run did not end" >&2; exit 1; }
  read -r start end <"$dir/times"
  rm -f "$dir/done"
}

# tmux: the frames it took whole are the synchronized updates in what script passed on to it.
for mode in 256 truecolor; do
  colorterm=
  [[ $mode == truecolor ]] && colorterm=truecolor
  runner "COLORTERM=$colorterm QUELT_DISPLAY=terminal QUELT_FRAMES=$frames script -q -c '$bin' out 2>/dev/null"
  tmux -L "$sock" -f /dev/null new-session -d -x 160 -y 50 "sleep 0.5; bash --noprofile --norc $dir/run.sh"
  waitdone
  shown=$(grep -ao $'\e\\[?2026h' "$dir/out" | wc -l)
  awk -v f="$frames" -v s="$start" -v e="$end" -v n="$shown" -v m="$mode" 'BEGIN {
    t = e - s
    printf "tmux 160 x 50, half blocks in %s colours: %.2f steps a second (70.086 wanted), %.1f frames taken a second\n",
      m, f / t, n / t }'
  tmux -L "$sock" kill-server
  rm -f "$dir/out"
done

exec {fd}<> <(:)
Xvfb -displayfd $fd -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u $fd number
export DISPLAY=:$number

# One run in a terminal: its command (to which the run's script is given), its window class,
# the row's name, what runs in it, its steps (0: a replay, its frames counted from 1 s in for
# 3 s; else from 3 s in for half the run). Prints the row: steps a second, frames shown a
# second, the picture's size on the screen.
measure() {
  local command=$1 class=$2 name=$3 steps=$5
  runner "$4"
  # shellcheck disable=SC2086
  $command bash --noprofile --norc "$dir/run.sh" >/dev/null 2>&1 &
  local term=$! id X Y WIDTH HEIGHT
  id=$(timeout 30 xdotool search --sync --onlyvisible --class "$class" | head -1)
  eval "$(xdotool getwindowgeometry --shell "$id")"
  local from=3 span
  span=$(awk -v f="$steps" 'BEGIN { print f / 70.086 / 2 }')
  [[ $steps == 0 ]] && from=1 span=3
  sleep $from
  read -r changes seconds < <("$tools/quelt_framecount" "$span" $((X + WIDTH / 2 - 8)) $((Y + HEIGHT / 2 - 8)))
  local size
  size=$(import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" png:- | convert png:- -shave 4x4 -trim -format '%w x %h' info:)
  waitdone
  kill $term 2>/dev/null || true
  wait $term 2>/dev/null || true
  awk -v f="$steps" -v s="$start" -v e="$end" -v c="$changes" -v t="$seconds" -v n="$name" -v z="$size" 'BEGIN {
    if (f > 0) pace = sprintf("%6.2f steps/s", f / (e - s)); else pace = "              "
    printf "  %-40s %s  %5.1f frames shown/s  picture %s\n", n, pace, c / t, z }'
}

# The same frames as the display sends them, written by quelt_termframes (its arguments).
replay() {
  echo "printf '\\033[?1049h\\033[?25l\\033[?1070l'; '$tools/quelt_termframes' $*; sleep 0.5; printf '\\033[?1049l'"
}

xterm="xterm -ti vt340 -xrm XTerm*decGraphicsID:vt340 -xrm XTerm*numColorRegisters:256 -xrm XTerm*maxGraphicSize:1600x1200"
kitty="env LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o remember_window_size=no"
set -f  # the X resources' stars are no patterns
# xterm's cells are 6 x 13 pixels, kitty's 10 x 21: windows that hold 640 x 480 and 1280 x 960 at most
for row in "xterm sixel 640 480 -geometry 110x40+0+0" "xterm sixel 1280 960 -geometry 220x78+0+0" \
  "kitty kitty 640 480 -o initial_window_width=800 -o initial_window_height=600" \
  "kitty kitty 1280 960 -o initial_window_width=1400 -o initial_window_height=1100"; do
  read -r term way w h options <<<"$row"
  command="${!term} $options -e"
  k=$((w / 320))
  echo "$term, a window for $w x $h ($way):"
  measure "$command" "$term" "quelt" "QUELT_DISPLAY=terminal QUELT_FRAMES=$frames '$bin' 2>/dev/null" "$frames"
  measure "$command" "$term" "quelt, terminal:$way:$k" \
    "QUELT_DISPLAY=terminal:$way:$k QUELT_FRAMES=$frames '$bin' 2>/dev/null" "$frames"
  if [[ -n $vs ]]; then
    measure "$command" "$term" "$vs" "QUELT_DISPLAY=terminal QUELT_FRAMES=$frames '$vs' 2>/dev/null" "$frames"
  fi
  measure "$command" "$term" "300 frames replayed at 70.086/s" "$(replay "$way" "$w" "$h" 300 paced)" 0
  if [[ $term == xterm ]]; then
    measure "$command" "$term" "300 frames replayed as fast as it reads" "$(replay "$way" "$w" "$h" 300)" 0
  fi
done
