#!/usr/bin/env bash
# video.sh - recording video: wall and CPU time of FRAMES frames to each kind, against the
# FRAMES / 70.086 s of animation they hold, and the size of the file (needs ffmpeg).
# Usage: bench/video.sh [FRAMES] [KINDS]   (builds the release program first; KINDS: webm mp4 mkv)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-700}
kinds=${2:-webm mp4}
command -v ffmpeg >/dev/null || { echo "video.sh: ffmpeg is not installed" >&2; exit 1; }
"$root/scripts/build"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for kind in $kinds; do
  /usr/bin/time -o time -f "%e %U %S" env QUELT_DISPLAY=none QUELT_FRAMES="$frames" QUELT_RECORD="run.$kind" \
    "$root/build/run/quelt" </dev/null >/dev/null 2>err || { cat err >&2; exit 1; }
  read -r wall user sys <<<"$(tail -1 time)"
  awk -v k="$kind" -v f="$frames" -v w="$wall" -v u="$user" -v s="$sys" -v b="$(stat -c %s "run.$kind")" 'BEGIN {
    want = f * 1796 / 125875
    printf "%s, %d frames (%.2f s of animation): %.2f s of wall time (%.2f x real time), %.1f s of CPU, %.1f MB\n",
      k, f, want, w, want / w, u + s, b / 1e6 }'
  rm -f "run.$kind"
done
