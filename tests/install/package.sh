#!/usr/bin/env bash
# package.sh - the Debian package that scripts/package made: it depends on the libraries the
# program links, unpacks (dpkg -x) to the Debian layout, its program runs headless and from the
# menu entry's command, and lintian, where installed, finds no error. The package of another
# architecture (ARCH) is checked the same, its program run by the EMULATOR's command.
# Usage: package.sh PACKAGE_DIR VERSION [ARCH EMULATOR...]
. "$(dirname "$0")/lib.sh"
need dpkg dpkg-deb
arch=${3:-$(dpkg --print-architecture)}
run=("${@:4}")  # what runs the package's program: nothing for this machine's own
[[ ${#run[@]} -eq 0 ]] || need "${run[0]}"
deb=$(realpath -m "$1/quelt_$2_$arch.deb")
[[ -f $deb ]] || skip "there is no $deb; scripts/package makes it"
notes=()

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsdl2-2.0-0 libgif libpng16; do
  grep -qE "(^|, )$lib" <<<"$depends" || fail "Depends has no $lib: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x $deb"
want="usr/bin/quelt
usr/libexec/xscreensaver/quelt
usr/share/applications/quelt.desktop
usr/share/applications/screensavers/quelt.desktop
usr/share/doc/quelt/changelog.gz
usr/share/doc/quelt/copyright
usr/share/icons/hicolor/128x128/apps/quelt.png
usr/share/icons/hicolor/16x16/apps/quelt.png
usr/share/icons/hicolor/256x256/apps/quelt.png
usr/share/icons/hicolor/32x32/apps/quelt.png
usr/share/icons/hicolor/48x48/apps/quelt.png
usr/share/icons/hicolor/64x64/apps/quelt.png
usr/share/man/man6/quelt.6.gz
usr/share/metainfo/io.github.quelt.quelt.metainfo.xml
usr/share/xscreensaver/config/quelt.xml"
got=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ $got == "$want" ]] || fail "the package's files differ from the layout:
$(diff <(echo "$want") <(echo "$got"))"

# the screen savers' display mode, where MATE's and Debian's own are, is the program; MATE's
# entry names it there
link=$(readlink "$root/usr/libexec/xscreensaver/quelt")
[[ $link == ../../bin/quelt ]] || fail "usr/libexec/xscreensaver/quelt is not a link to ../../bin/quelt: ${link:-no link}"
for key in Exec TryExec; do
  grep -qx "$key=/usr/libexec/xscreensaver/quelt" "$root/usr/share/applications/screensavers/quelt.desktop" ||
    fail "the screen saver's entry has no $key=/usr/libexec/xscreensaver/quelt"
done

mkdir "$scratch/run" && cd "$scratch/run" || exit 1
env -i PATH=/usr/bin:/bin QUELT_DISPLAY=none QUELT_FRAMES=3 "${run[@]}" "$root/usr/bin/quelt" </dev/null >out 2>err
ranwell "the packaged quelt" $? out err

# the menu entry's command, as a desktop runs it, on an X display; for another architecture with
# the emulator before the program it names last
exec=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/quelt.desktop")
[[ ${#run[@]} -eq 0 ]] || exec="${exec% quelt} ${run[*]} $root/usr/bin/quelt"
if command -v Xvfb >/dev/null; then
  startx
  env -i PATH="$root/usr/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" QUELT_FRAMES=3 sh -c "$exec" </dev/null >out 2>err
  ranwell "the menu entry's command, $exec," $? out err
else
  notes+=("the menu entry's command: Xvfb is not installed")
fi

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >lintian.out 2>&1  # fails on errors, not on warnings
  status=$?
  grep -v 'running with root privileges' lintian.out
  [[ $status -eq 0 ]] || fail "lintian: status $status"
else
  notes+=("lintian is not installed")
fi

[[ ${#notes[@]} -eq 0 ]] || skip "all checked but ${notes[*]}"
echo "package: $(stat -c %s "$deb") bytes, Depends: $depends"
