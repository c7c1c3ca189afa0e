# opening.sh - what the display benchmarks do first, sourced by them: the checkout's root in
# root, FRAMES (the first argument, 700 unless given) in frames, the release program built,
# and the program to measure in bin (QUELT_BIN when set, to measure another build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
frames=${1:-700}
"$root/scripts/setup"
"$root/scripts/build"
bin=${QUELT_BIN:-$root/build/run/quelt}
