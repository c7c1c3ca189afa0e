#!/usr/bin/env bash
# mate.sh - MATE's screen saver under Xvfb, on a D-Bus session bus of its own, with Quelt its one
# theme: it finds the program where it runs themes from (the link in /usr/libexec/xscreensaver),
# the picture appears in its window, and when it is told to stop, quelt is gone at once,
# without a word. quelt is installed as the package lays it out under /usr, seen by this test
# alone: laid over /usr in a mount namespace of its own.
# Usage: mate.sh BUILD_DIR SOURCE_DIR
if [[ ${QUELT_MATE_NAMESPACE:-} != 1 ]]; then
  command -v unshare >/dev/null || { echo "skipped: unshare is not installed"; exit 77; }
  unshare -m true 2>/dev/null || { echo "skipped: no mount namespace can be made here (it needs root)"; exit 77; }
  QUELT_MATE_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
build=$1 src=$2
need Xvfb mate-screensaver mate-screensaver-command dbus-daemon import convert xwininfo od
DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >"$scratch/log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/log")"
mount -t overlay overlay -o "lowerdir=$scratch/root/usr:/usr" /usr 2>"$scratch/log" ||
  skip "the installed files cannot be laid over /usr here: $(cat "$scratch/log")"
cleanup=("umount -l /usr" "${cleanup[@]}")
startx 640x480x24

# the session's bus, and the settings in a key file: Quelt alone, no lock, no idle start
dbus-daemon --session --nofork --print-address=3 3>"$scratch/bus" >/dev/null 2>&1 &
cleanup=("kill $! 2>/dev/null; wait $! 2>/dev/null" "${cleanup[@]}")
waitfor 30 test -s "$scratch/bus" || fail "the session's D-Bus did not start"
home=$scratch/home
mkdir -p "$home/.config/glib-2.0/settings"
cat >"$home/.config/glib-2.0/settings/keyfile" <<'END'
[org/mate/screensaver]
mode='single'
themes=['screensavers-quelt']
lock-enabled=false
idle-activation-enabled=false
END
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/bus")
log=$scratch/daemon.log
(cd "$home" && exec env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$home/.config" mate-screensaver --no-daemon --debug) >"$log" 2>&1 &
daemon=$!
cleanup=("kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" "${cleanup[@]}")
waitfor 30 mate-screensaver-command --query >/dev/null 2>&1 || fail "MATE's screen saver did not start: $(cat "$log")"
mate-screensaver-command --activate >/dev/null 2>&1 || fail "MATE's screen saver cannot be activated: $(cat "$log")"

# its job: the installed program, from the theme's entry, in the window it names
child() {
  for pid in $(ps -o pid= --ppid "$daemon"); do [[ $(readlink "/proc/$pid/exe") == /usr/bin/quelt ]] && return; done
  return 1
}
waitfor 30 child || fail "MATE's screen saver did not run the installed quelt: $(grep -e 'command' -e 'job' "$log")"
grep -q "Setting command for job: '/usr/libexec/xscreensaver/quelt'" "$log" ||
  fail "MATE's screen saver's command is not the link in /usr/libexec/xscreensaver: $(grep 'command for job' "$log")"
tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^XSCREENSAVER_WINDOW=0x' || fail "quelt was given no window to draw in"
shown() { seen=$(share "$src/assets/quelt.bmp"); [[ $seen > 0.50 ]]; }
waitfor 30 shown || fail "the picture did not appear in the screen saver's window ($seen of the screen in its colours)"
own=$(xwininfo -root -tree | grep -c '"quelt"')
[[ $own -eq 0 ]] || fail "quelt opened a window of its own instead of drawing into the screen saver's"

# told to stop, the screen saver ends it with SIGTERM: it is gone within a few seconds, and said nothing
mate-screensaver-command --deactivate >/dev/null 2>&1
gone() { [[ ! -e /proc/$pid ]] || [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]]; }
waitfor 5 gone || fail "quelt (pid $pid) still runs after MATE's screen saver stopped it"
said=$(sed -n 's/.*command output: //p' "$log" | grep -e '^quelt: ' -e "^$credit" | grep -v 'showing the built-in picture')
[[ -z $said ]] || fail "quelt said: $said"
echo "MATE's screen saver: ran /usr/libexec/xscreensaver/quelt in its window ($seen of the screen in the picture's colours), and stopped it"
