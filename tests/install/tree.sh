#!/usr/bin/env bash
# tree.sh - `cmake --install` of a build puts each file where the desktop looks for it, and the
# installed program runs from anywhere.   Usage: tree.sh BUILD_DIR
. "$(dirname "$0")/lib.sh"
build=$1
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/log" 2>&1 || fail "cmake --install: $(cat "$scratch/log")"
want="bin/quelt
libexec/xscreensaver/quelt
share/applications/quelt.desktop
share/applications/screensavers/quelt.desktop
share/icons/hicolor/128x128/apps/quelt.png
share/icons/hicolor/16x16/apps/quelt.png
share/icons/hicolor/256x256/apps/quelt.png
share/icons/hicolor/32x32/apps/quelt.png
share/icons/hicolor/48x48/apps/quelt.png
share/icons/hicolor/64x64/apps/quelt.png
share/man/man6/quelt.6
share/metainfo/io.github.quelt.quelt.metainfo.xml
share/xscreensaver/config/quelt.xml"
got=$(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ $got == "$want" ]] || fail "installed files differ from the layout:
$(diff <(echo "$want") <(echo "$got"))"

# the screen savers' display mode is the program, by a link that holds in any prefix
link=$(readlink "$scratch/prefix/libexec/xscreensaver/quelt")
[[ $link == ../../bin/quelt ]] || fail "libexec/xscreensaver/quelt is not a link to ../../bin/quelt: ${link:-no link}"

# each icon is a square of its folder's size
for png in "$scratch"/prefix/share/icons/hicolor/*/apps/quelt.png; do
  size=${png%/apps/quelt.png}; size=${size##*/}
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
  [[ $dims == "$size" ]] || fail "icon $size is $dims"
done

# the installed program, in a folder of its own, with nothing of the build around it
mkdir "$scratch/run" && cd "$scratch/run" || exit 1
env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 QUELT_DISPLAY=none QUELT_FRAMES=3 \
  "$scratch/prefix/bin/quelt" </dev/null >out 2>err
ranwell "installed quelt" $? out err
echo "installed: $(echo "$want" | wc -l) files, and the program runs"
