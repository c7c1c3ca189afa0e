#!/usr/bin/env bash
# wine.sh - runs a program built for Windows under Wine, for CTest (the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR): in its own prefix under build/ (QUELT_WINEPREFIX, else
# build/wine/unit), made on first use, whose wineserver is ended afterwards. Exit status 77
# (skipped) with a line that says why where Wine cannot start.
# Usage: wine.sh PROGRAM.exe [ARGUMENT...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${QUELT_WINEPREFIX:-$root/build/wine/unit}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko to install
if ! command -v wine >/dev/null; then
  echo "wine.sh: skipped: Wine is not installed (Debian: wine, wine64)" >&2
  exit 77
fi
mkdir -p "$(dirname "$WINEPREFIX")"
if ! wine cmd /c exit 0 </dev/null >/dev/null 2>&1; then
  echo "wine.sh: skipped: Wine cannot start in $WINEPREFIX" >&2
  wineserver -k 2>/dev/null
  exit 77
fi
wine "$@"
status=$?
wineserver -k 2>/dev/null
exit $status
