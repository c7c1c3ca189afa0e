#!/usr/bin/env bash
# screensaver.sh - the real XScreenSaver daemon under Xvfb, told to run the installed quelt:
# the picture appears in the daemon's window (not in one of quelt's own), and when the daemon
# ends it with SIGTERM quelt is gone at once, without a word.
# Usage: screensaver.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh"
build=$1 src=$2
need Xvfb xscreensaver xscreensaver-command import xwininfo od
cmake --install "$build" --prefix "$scratch/p" >"$scratch/log" 2>&1 || fail "cmake --install: $(cat "$scratch/log")"
quelt=$scratch/p/bin/quelt
grep -qa XSCREENSAVER_WINDOW "$quelt" || skip "this quelt does not draw into XSCREENSAVER_WINDOW yet"
# the daemon runs no display mode as root: there, it runs as nobody
as=()
if [[ $(id -u) -eq 0 ]]; then
  need setpriv
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
startx 640x480x24

home=$scratch/home
mkdir "$home"
cat >"$home/.xscreensaver" <<'END'
mode:		one
selected:	0
timeout:	1:00:00
lock:		False
fade:		False
unfade:		False
splash:		False
programs:	quelt	\n
END
if [[ ${#as[@]} -gt 0 ]]; then chmod 755 "$scratch" && chown -R nobody:nogroup "$home"; fi
log=$scratch/daemon.log
(cd "$home" && exec "${as[@]}" env -i HOME="$home" PATH="$(dirname "$quelt"):/usr/bin:/bin" DISPLAY="$DISPLAY" \
  ASAN_OPTIONS=detect_leaks=0 xscreensaver -no-splash -verbose) >"$log" 2>&1 &
daemon=$!
cleanup=("kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" "${cleanup[@]}")
waitfor 30 xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not start: $(cat "$log")"
xscreensaver-command -activate >/dev/null 2>&1
forked() { grep -q 'forked "quelt" in pid' "$log"; }
waitfor 30 forked || fail "the daemon did not run quelt: $(cat "$log")"
pid=$(sed -n 's/.*forked "quelt" in pid \([0-9]*\) .*/\1/p' "$log" | tail -1)
win=$(sed -n 's/.*forked "quelt" in pid [0-9]* on window \(0x[0-9a-f]*\).*/\1/p' "$log" | tail -1)

# the picture shows: most of the screen in the built-in picture's colours
shown() { seen=$(share "$src/assets/quelt.bmp"); [[ $seen > 0.50 ]]; }
waitfor 30 shown || fail "the picture did not appear in the daemon's window ($seen of the screen in its colours): $(cat "$log")"
own=$(xwininfo -root -tree | grep '"quelt"' | grep -vc "^ *$win ")
[[ $own -eq 0 ]] || fail "quelt opened a window of its own instead of drawing into the daemon's"

# The daemon ends it with SIGTERM: it is gone within a few seconds, and said nothing.
xscreensaver-command -deactivate >/dev/null 2>&1
gone() { [[ ! -e /proc/$pid ]] || [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]]; }
waitfor 5 gone || fail "quelt (pid $pid) still runs after the daemon ended it"
said=$(grep -e '^quelt: ' -e "^$credit" "$log" | grep -v 'showing the built-in picture')
[[ -z $said ]] || fail "quelt said: $said"
echo "screen saver: the daemon ran quelt in its window ($seen of the screen in the picture's colours), SIGTERM ended it"
