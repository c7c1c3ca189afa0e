#!/usr/bin/env bash
# terminal.sh - the terminal display measured in a 160 x 50 tmux pane: the animation's steps
# a second (FRAMES frames over the run's time) and the frames the terminal was actually sent
# whole (synchronized updates in the pane's output), in each colour mode.
# Usage: bench/terminal.sh [FRAMES]   (builds the release program first; QUELT_BIN=path another)
source "$(dirname "$0")/opening.sh"
dir=$(mktemp -d)
sock=quelt-bench-$$
trap 'tmux -L $sock kill-server 2>/dev/null; rm -rf "$dir"' EXIT
for mode in 256 truecolor; do
  colorterm=; [[ $mode == truecolor ]] && colorterm=truecolor
  rm -f "$dir"/done "$dir"/out
  cat >"$dir/run.sh" <<SCRIPT
cd "$dir"
start=\$(date +%s.%N)
COLORTERM=$colorterm QUELT_DISPLAY=terminal QUELT_FRAMES=$frames "$bin" 2>/dev/null >/dev/null
end=\$(date +%s.%N)
echo "\$start \$end" > times
touch done
sleep 30
SCRIPT
  tmux -L "$sock" -f /dev/null new-session -d -x 160 -y 50 "sleep 0.5; bash --noprofile --norc $dir/run.sh"
  tmux -L "$sock" pipe-pane -o "cat > $dir/out"
  while [[ ! -e $dir/done ]]; do sleep 0.2; done
  sleep 0.3
  tmux -L "$sock" kill-server
  read -r start end <"$dir/times"
  shown=$(grep -o $'\e\\[?2026h' "$dir/out" | wc -l)
  awk -v f="$frames" -v s="$start" -v e="$end" -v n="$shown" -v m="$mode" 'BEGIN {
    t = e - s
    printf "terminal 160 x 50, %s colours: %d steps in %.3f s = %.3f steps a second (70.086 wanted); %d frames shown = %.1f a second\n",
      m, f, t, f / t, n, n / t }'
done
