#!/usr/bin/env bash
# windows.sh - the Windows setup program and zip that scripts/package made, checked and run under Wine.
# The zip holds exactly its four files; under Wine with an Xvfb, the silent install puts each file
# and registry entry in place, the installed program runs (headless, as the screen saver and
# from the Start menu), and the silent uninstall leaves the prefix's files and registry as they were.
# Usage: windows.sh PACKAGE_DIR VERSION SOURCE_DIR WINEPREFIX
# The Wine prefix is made anew on each run (about 5 s) and removed when all went well.
. "$(dirname "$0")/lib.sh"
need unzip cmp
dir=$(realpath -m "$1") version=$2 src=$3 prefix=$(realpath -m "$4")
zip=$dir/quelt-$version-windows.zip setup=$dir/quelt-$version-setup.exe
[[ -f $zip && -f $setup ]] ||
  skip "there is no $zip or $setup; scripts/package makes them where mingw-w64, zip and nsis are installed"

# The zip: the program under both names, and the texts as Windows keeps them.
names=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[[ $names == $'LICENSE.txt\nREADME.txt\nquelt.exe\nquelt.scr' ]] || fail "the zip holds: $(echo $names)"
unzip -q "$zip" -d "$scratch/zip" || fail "unzip $zip"
# A program's Windows subsystem, from its PE header: 2 GUI (no console), 3 console.
subsystem() {
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t u2 -j $((pe + 92)) -N 2 "$1" | tr -d ' '
}
for f in quelt.exe quelt.scr; do
  [[ $(head -c 2 "$scratch/zip/$f") == MZ ]] || fail "the zip's $f is no Windows program"
done
[[ $(subsystem "$scratch/zip/quelt.exe") == 3 ]] || fail "the zip's quelt.exe is not a console program"
[[ $(subsystem "$scratch/zip/quelt.scr") == 2 ]] || fail "the zip's quelt.scr is not a program of the GUI subsystem"
cmp -s "$scratch/zip/README.txt" <(printf '\xef\xbb\xbf'; sed 's/$/\r/' "$src/README.md") ||
  fail "the zip's README.txt is not README.md in UTF-8 with a byte order mark and CR LF line ends (or an older one: scripts/package remakes it)"
cmp -s "$scratch/zip/LICENSE.txt" <(sed 's/$/\r/' "$src/LICENSE") ||
  fail "the zip's LICENSE.txt is not LICENSE with CR LF line ends"
echo "zip: $(stat -c %s "$zip") bytes; setup: $(stat -c %s "$setup") bytes"

command -v wine >/dev/null && command -v wineserver >/dev/null ||
  skip "the zip checked, not the setup program: Wine is not installed (Debian: wine, wine64)"
command -v Xvfb >/dev/null || skip "the zip checked, not the setup program: Xvfb is not installed"
startx
# A prefix of its own, its wineserver ended at the end; no menu entries made on this machine's
# desktop for the Windows shortcuts (winemenubuilder).
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup+=("timeout 60 wineserver -k 2>/dev/null")
win() { timeout 120 wine "$@" </dev/null; }
down() { timeout 120 wineserver -w; }  # until every Windows process has ended and the registry is on disk
rm -rf "$prefix" && mkdir -p "$(dirname "$prefix")"
win cmd /c exit 0 >/dev/null 2>&1 || skip "the zip checked, not the setup program: Wine cannot start in $prefix"
down
# What Wine itself changes at its second start and on its first console window, before the snapshot.
win start /wait cmd /c exit 0 >/dev/null 2>&1
down

# The prefix's files and registry. Wine stamps the display adapter's driver date anew each time
# a program loads its display driver: that value is left out.
snapshot() {  # NAME
  (cd "$prefix" && find . -path ./dosdevices -prune -o -printf '%P %y\n' | LC_ALL=C sort) >"$scratch/$1.files"
  for hive in system user; do
    sed -e '/^#time=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^"DriverDateData"=/d' "$prefix/$hive.reg" >"$scratch/$1.$hive.reg"
  done
}
snapshot before

mkdir "$scratch/run" && cd "$scratch/run" || exit 1
win "$setup" /S >out 2>err || fail "the silent install: status $?, said: $(cat out err)"
down
c=drive_c instdir="drive_c/Program Files/quelt" lnk="drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/quelt.lnk"
snapshot installed
changed=$(diff "$scratch/before.files" "$scratch/installed.files" | sed -n 's/^[<>] //p')
want="$instdir d
$instdir/LICENSE.txt f
$instdir/README.txt f
$instdir/quelt.exe f
$instdir/quelt.scr f
$instdir/uninstall.exe f
$lnk f
$c/windows/system32/quelt.scr f"
[[ $changed == "$want" ]] || fail "the install added or removed other files than those wanted:
$(diff <(echo "$want") <(echo "$changed"))"
cmp -s "$prefix/$instdir/quelt.exe" "$scratch/zip/quelt.exe" || fail "the installed quelt.exe is not the zip's"
for f in "$instdir/quelt.scr" "$c/windows/system32/quelt.scr"; do
  cmp -s "$prefix/$f" "$scratch/zip/quelt.scr" || fail "$f is not the zip's quelt.scr"
done
for f in README.txt LICENSE.txt; do
  cmp -s "$prefix/$instdir/$f" "$scratch/zip/$f" || fail "the installed $f is not the zip's"
done

# Apps & features' entry, in the registry's 64-bit view, as Windows lists it.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt'
win reg query "$key" /reg:64 >reg.out 2>&1 || fail "no $key: $(cat reg.out)"
got=$(tr -d '\r' <reg.out | sed -n 's/^    \([^ ]*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2 \3/p' | LC_ALL=C sort)
bytes=0
for f in "$prefix/$instdir"/* "$prefix/$c/windows/system32/quelt.scr"; do bytes=$((bytes + $(stat -c %s "$f"))); done
publisher=$(sed -n 's/^Copyright (c) [0-9]* //p' "$src/LICENSE")
want=$(LC_ALL=C sort <<EOF
DisplayName REG_SZ quelt
DisplayVersion REG_SZ $version
Publisher REG_SZ $publisher
DisplayIcon REG_SZ C:\\Program Files\\quelt\\quelt.exe
InstallLocation REG_SZ C:\\Program Files\\quelt
UninstallString REG_SZ "C:\\Program Files\\quelt\\uninstall.exe"
QuietUninstallString REG_SZ "C:\\Program Files\\quelt\\uninstall.exe" /S
EstimatedSize REG_DWORD $(printf '0x%x' $(((bytes + 1023) / 1024)))
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
EOF
)
[[ $got == "$want" ]] || fail "$key differs from what was wanted:
$(diff <(echo "$want") <(echo "$got"))"

# The installed program, headless.
QUELT_DISPLAY=none QUELT_FRAMES=3 win 'C:\Program Files\quelt\quelt.exe' >out 2>err
ranwell "the installed quelt.exe" $? out err
# The screen saver where Screen Saver Settings finds it, as the system starts it: full screen.
QUELT_FRAMES=3 win 'C:\windows\system32\quelt.scr' /s >out 2>err
ranwell "the screen saver in System32, given /s" $? out err
# The Start-menu entry as the shell opens it: the program on its own display (full screen, on
# the Xvfb), started in the user's own folder, where a recording with a bare name lands (put
# there whole once the run has ended well).
QUELT_FRAMES=3 QUELT_RECORD=from-the-start-menu.png win start 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\quelt.lnk' >out 2>err ||
  fail "opening the Start-menu entry: status $?, said: $(cat out err)"
shot="$prefix/$c/users/$(id -un)/from-the-start-menu.png"
waitfor 60 test -f "$shot" || fail "the Start-menu entry's run left no from-the-start-menu.png in the user's folder:
$(cd "$prefix/$c" && find . -name 'from-the-start-menu*')"
down
rm "$shot"

# The uninstall as Apps & features runs it quietly, with quelt picked as the user's screen saver.
win reg add 'HKCU\Control Panel\Desktop' /v SCRNSAVE.EXE /t REG_SZ /d 'C:\windows\system32\quelt.scr' /f >/dev/null 2>&1 ||
  fail "could not pick quelt as the screen saver"
quiet=$(sed -n 's/^QuietUninstallString REG_SZ //p' <<<"$got")
[[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "QuietUninstallString is not a quoted program and its arguments: $quiet"
win "${BASH_REMATCH[1]}" ${BASH_REMATCH[2]} >out 2>err || fail "the silent uninstall: status $?, said: $(cat out err)"
down  # the uninstaller hands over to a copy of itself in the temporary folder, which ends later
# All is gone but that copy, which cannot delete itself: it and its folder are to go at the
# next restart (Windows' PendingFileRenameOperations).
snapshot uninstalled
left=$(diff "$scratch/before.files" "$scratch/uninstalled.files" | sed -n 's/^[<>] //p' |
  grep -Ev '^drive_c/users/[^/]+/Temp/~nsu[^/]*\.tmp( d|/[^/]+\.exe f)$')
[[ -z $left ]] || fail "the uninstall left these files otherwise than they were:
$left"
left=$(cat <(diff "$scratch/before.system.reg" "$scratch/uninstalled.system.reg") \
  <(diff "$scratch/before.user.reg" "$scratch/uninstalled.user.reg") | sed -n 's/^[<>] //p' |
  grep -Ev '^"PendingFileRenameOperations"=')
[[ -z $left ]] || fail "the uninstall left the registry otherwise than it was:
$(head -40 <<<"$left")"
# Then nothing at all: Wine's boot at the next session's start does what a restart does.
win cmd /c exit 0 >/dev/null 2>&1
down
snapshot after
for f in files system.reg user.reg; do
  diff "$scratch/before.$f" "$scratch/after.$f" >"$scratch/$f.diff" ||
    fail "after a restart, the prefix's $f are not as they were before the install:
$(head -40 "$scratch/$f.diff")"
done
rm -rf "$prefix"
