#!/usr/bin/env bash
# terminal.sh - the terminal display measured: in a 160 x 50 tmux pane (half blocks, each colour
# mode), and under Xvfb in xterm as a VT340 (sixel) and in kitty (its images): the animation's
# steps a second (FRAMES frames over the run's time) and the frames the terminal took whole
# (synchronized updates in the output, which `script` records on the way).
# Usage: bench/terminal.sh [FRAMES]   (builds the release program first; QUELT_BIN=path another)
source "$(dirname "$0")/opening.sh"
dir=$(mktemp -d)
sock=quelt-bench-$$
xvfb=
trap 'tmux -L $sock kill-server 2>/dev/null; [[ -n $xvfb ]] && kill $xvfb; rm -rf "$dir"' EXIT

# The demo's run in the terminal; the typescript of what it wrote goes to $dir/out.
script() {
  cat >"$dir/run.sh" <<SCRIPT
cd "$dir"
unset TMUX STY
start=\$(date +%s.%N)
COLORTERM=$1 QUELT_DISPLAY=terminal QUELT_FRAMES=$frames script -q -c "$bin" out >/dev/null 2>&1
end=\$(date +%s.%N)
echo "\$start \$end" > times
touch done
sleep 30
SCRIPT
}
report() {
  while [[ ! -e $dir/done ]]; do sleep 0.2; done
  read -r start end <"$dir/times"
  shown=$(grep -ao $'\e\\[?2026h' "$dir/out" | wc -l)
  bytes=$(stat -c %s "$dir/out")
  awk -v f="$frames" -v s="$start" -v e="$end" -v n="$shown" -v b="$bytes" -v m="$1" 'BEGIN {
    t = e - s
    printf "%s: %d steps in %.3f s = %.3f steps a second (70.086 wanted); %d frames taken = %.1f a second, %.0f kB each\n",
      m, f, t, f / t, n, n / t, b / n / 1000 }'
  rm -f "$dir"/done "$dir"/out
}

for mode in 256 truecolor; do
  colorterm=; [[ $mode == truecolor ]] && colorterm=truecolor
  script "$colorterm"
  tmux -L "$sock" -f /dev/null new-session -d -x 160 -y 50 "sleep 0.5; bash --noprofile --norc $dir/run.sh"
  report "tmux 160 x 50, half blocks in $mode colours"
  tmux -L "$sock" kill-server
done

exec {fd}<> <(:)
Xvfb -displayfd $fd -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u $fd number
export DISPLAY=:$number
for geometry in 110x40 220x78; do  # 6 x 13 pixel cells: 640 x 480 and 1280 x 960
  script ""
  xterm -ti vt340 -xrm 'XTerm*decGraphicsID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
    -xrm 'XTerm*maxGraphicSize: 1600x1200' -geometry $geometry+0+0 -e bash --noprofile --norc "$dir/run.sh" 2>/dev/null &
  report "xterm $geometry, sixel"
  kill $! 2>/dev/null || true
done
for size in 800x600 1400x1100; do  # 10 x 21 pixel cells: 640 x 480 and 1280 x 960
  script ""
  LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o remember_window_size=no -o initial_window_width=${size%x*} \
    -o initial_window_height=${size#*x} -e bash --noprofile --norc "$dir/run.sh" >/dev/null 2>&1 &
  report "kitty ${size} pixels, kitty images"
  kill $! 2>/dev/null || true
done
