# opening.sh - what the display benchmarks do first, sourced by them: the checkout's root in
# root, FRAMES (the first argument, 700 unless given) in frames, the release program built,
# the program to measure in bin (QUELT_BIN when set, to measure another build) and another
# to measure beside it in vs (QUELT_VS); neither is left for the program, which refuses
# settings it does not know.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
frames=${1:-700}
"$root/scripts/setup"
"$root/scripts/build"
bin=${QUELT_BIN:-$root/build/run/quelt}
vs=${QUELT_VS:-}
unset QUELT_BIN QUELT_VS
