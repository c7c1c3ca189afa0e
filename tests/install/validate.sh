#!/usr/bin/env bash
# validate.sh - the installed manual, desktop entries and AppStream file pass their validators
# without a warning, and the manual names every setting the program reads.
# Usage: validate.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh"
build=$1 src=$2
cmake --install "$build" --prefix "$scratch/p" >"$scratch/log" 2>&1 || fail "cmake --install: $(cat "$scratch/log")"
share=$scratch/p/share
man=$share/man/man6/quelt.6

# tool | how it is run ("hint:" lines of desktop-file-validate are advice, not faults)
checks=(
  "groff|groff -ww -z -man $man"
  "mandoc|mandoc -T lint $man"
  "desktop-file-validate|desktop-file-validate $share/applications/quelt.desktop"
  "desktop-file-validate|desktop-file-validate $share/applications/screensavers/quelt.desktop"
  "appstreamcli|appstreamcli validate-tree --no-net $scratch/p"
)
missing=()
for c in "${checks[@]}"; do
  tool=${c%%|*} cmd=${c#*|}
  command -v "$tool" >/dev/null || { missing+=("$tool"); continue; }
  out=$($cmd 2>&1)
  status=$?
  said=$(grep -v -e ': hint: ' -e '^✔ Validation was successful' -e '^$' <<<"$out")
  [[ $status -eq 0 && -z $said ]] || fail "$cmd (status $status):
$out"
done

# every setting the program reads from the environment is in the manual's ENVIRONMENT
env=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$man")
for v in $(grep -rhoE 'getenv\("(QUELT_[A-Z_]+|XSCREENSAVER_WINDOW)"\)' "$src/src" | sed 's/.*("\(.*\)")/\1/' | sort -u); do
  grep -q "^\.B $v\$" <<<"$env" || fail "the manual's ENVIRONMENT does not name $v"
done

[[ ${#missing[@]} -eq 0 ]] || skip "checked all but what needs ${missing[*]}, not installed"
echo "manual, desktop entries and AppStream file: no warnings"
