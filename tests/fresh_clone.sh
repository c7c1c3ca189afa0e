#!/usr/bin/env bash
# fresh_clone.sh - scripts/run in a fresh clone, with no display and no terminal: it builds,
# then says what to set; told to run headless, it runs and prints the credit line, and the
# build, with nothing left to do, says nothing. And scripts/dos builds QUELT.COM there.
set -uo pipefail
src=$1
git -C "$src" rev-parse HEAD >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone --quiet "$src" "$tmp/quelt" || exit 1
cd "$tmp"
# no display, and no terminal either: a new session has no controlling terminal
clean=(setsid -w env -i "PATH=$PATH" "HOME=${HOME:-/}")
"${clean[@]}" quelt/scripts/run </dev/null >out 2>err
status=$?
want="quelt: no display to show the demo on (.*); set QUELT_DISPLAY=none to run it headless"
if [[ $status -ne 2 ]] || ! grep -q "^$want" err || [[ -s out ]]; then
  echo "without a display: status $status"; cat out err; exit 1
fi
"${clean[@]}" QUELT_DISPLAY=none QUELT_FRAMES=3 quelt/scripts/run </dev/null >out 2>err
status=$?
if [[ $status -ne 0 ]] || [[ $(cat out) != "quelt - a turning, zooming, rippling picture. Thanks for watching." ]]; then
  echo "headless: status $status"; cat out err; exit 1
fi
# built already: the build has nothing to say, only the demo does
if [[ $(cat err) != "quelt: no quelt.bmp in this folder; showing the built-in picture" ]]; then
  echo "a second run said more than the demo:"; cat err; exit 1
fi
# the DOS program, where the compiler makes x86 code
if [[ $(uname -m) == x86_64 || $(uname -m) == i?86 ]]; then
  if ! "${clean[@]}" quelt/scripts/dos </dev/null >out 2>err || [[ ! -s quelt/build/dos/QUELT.COM ]]; then
    echo "scripts/dos failed"; cat out err; exit 1
  fi
fi
echo "fresh clone: scripts/run builds, explains itself, and runs headless; scripts/dos builds QUELT.COM"
