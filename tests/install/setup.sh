#!/usr/bin/env bash
# setup.sh - scripts/setup on a machine without apt-get: what is there, however it came, counts;
# what is missing is named in one line with its Debian package, and only the program's own
# needs stop it.   Usage: setup.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"
src=$1

# A PATH of every command here but apt-get, dpkg-query and the ones named.
IFS=: read -ra dirs <<<"$PATH"
mkdir "$scratch/all"
for d in "${dirs[@]}"; do [[ -d $d ]] && ln -s "$d"/* "$scratch/all/" 2>/dev/null; done
rm -f "$scratch/all/apt-get" "$scratch/all/dpkg-query"
without() {
  local bin
  bin=$(mktemp -d "$scratch/bin.XXXX") && cp -a "$scratch/all/." "$bin" && (cd "$bin" && rm -f "$@")
  echo "$bin"
}
command -v ninja pkg-config cmake c++ >/dev/null || skip "the program's tools are not all here"
pkg-config --exists libpng sdl2 || skip "the program's libraries are not all here"

# what is run, with what missing | its status | what it says (a pattern; empty: nothing)
cases=(
  "run|0|"
  "run ninja|1|^scripts/setup: missing ninja \(Debian: ninja-build\); install them with this system's package manager$"
  "run PKG_CONFIG_LIBDIR|1|pkg-config's libpng \(Debian: libpng-dev\), pkg-config's sdl2 \(Debian: libsdl2-dev\)"
  "package dpkg-shlibdeps|1|missing dpkg-shlibdeps \(Debian: dpkg-dev\);"
  "package makensis|0|^scripts/setup: missing makensis \(Debian: nsis\); install them with this system's package manager$"
  "all xdotool npm dpkg-shlibdeps|0|missing (.*, )?dpkg-shlibdeps \(Debian: dpkg-dev\), (.*, )?xdotool \(Debian: xdotool\), (.*, )?npm \(Debian: npm\)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what status says <<<"$c"
  read -ra words <<<"$what"
  profile=${words[0]} gone=("${words[@]:1}") env=()
  if [[ " ${gone[*]} " == *" PKG_CONFIG_LIBDIR "* ]]; then env=(PKG_CONFIG_LIBDIR="$scratch/none" PKG_CONFIG_PATH=); fi
  path=$(without "${gone[@]}")
  env "${env[@]}" PATH="$path" "$src/scripts/setup" "$profile" >"$scratch/out" 2>"$scratch/err"
  got=$?
  lines=$(wc -l <"$scratch/err")
  if [[ $got -ne $status || -s $scratch/out ]] ||
     { [[ -z $says ]] && [[ $lines -ne 0 ]]; } ||
     { [[ -n $says ]] && { [[ $lines -ne 1 ]] || ! grep -qE "$says" "$scratch/err"; }; }; then
    fail "setup $what: status $got, said: $(cat "$scratch/out" "$scratch/err")"
  fi
done
echo "setup without apt-get: silent when all is there, one line naming what is missing"
