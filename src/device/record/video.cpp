// video.cpp - the portable half of recording a video: ffmpeg's command line, its failures read
// from what it printed, and the frames as raw RGB.
#include "video.h"

#include <cerrno>
#include <cstring>

#include "kinds.h"

static bool endsas(const std::string &s, const char *tail) {  // case aside
  size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t k = 0; k < n; k++) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - n + k]);
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(tail[k])) return false;
  }
  return true;
}

std::vector<std::string> ffmpegargs(bool absolute) {
  // a file name, always: never a protocol (pipe:, http:) nor an option (-x)
  std::string out = "file:" + std::string(absolute ? "" : "./") + rec.part;
  const char *container = endsas(rec.target, ".mp4") ? "mp4" : endsas(rec.target, ".mkv") ? "matroska" : "webm";
  // 320 x 200 scaled 5 x 6 times by nearest pixel: 4:3 with every pixel the same size; the
  // colours made limited-range YUV by the BT.709 matrix and tagged so, with BT.709's primaries
  // (sRGB's too) and transfer: players that read the tags and those that guess agree
  std::vector<std::string> args = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "rawvideo",
      "-pixel_format",
      "rgb24",
      "-video_size",
      "320x200",
      "-framerate",
      "125875/1796",
      "-i",
      "pipe:0",
      "-vf",
      "scale=1600:1200:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p",
      "-colorspace",
      "bt709",
      "-color_primaries",
      "bt709",
      "-color_trc",
      "bt709",
      "-color_range",
      "tv"};
  if (endsas(rec.target, ".webm"))  // vp9 at its fastest real-time setting, rows over the cores (4 tiles)
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "34", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8",
                             "-row-mt", "1", "-tile-columns", "2"});
  else args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26"});
  args.insert(args.end(), {"-f", container, out});
  return args;
}

std::string ffmpegreason(const std::string &said) {
  size_t best = std::string::npos;
  std::string why;
  static const int full[] = {
      ENOSPC, EFBIG, EIO, EROFS,
#ifdef EDQUOT
      EDQUOT
#endif
  };
  for (int e : full) {  // the earliest ": reason" ending a line
    for (const char *end : {"\n", "\r\n"}) {
      size_t at = said.find(std::string(": ") + strerror(e) + end);
      if (at < best) best = at, why = strerror(e);
    }
  }
  if (!why.empty()) return why;
  size_t first = said.find_first_not_of(" \r\n");
  if (first == std::string::npos) return "";
  return "ffmpeg: " + said.substr(first, said.find_first_of("\r\n", first) - first);
}

static uint8_t rgbframe[64000 * 3];
const size_t videorgbsize = sizeof rgbframe;

const uint8_t *videorgb() {
  for (int k = 0; k < 64000; k++) memcpy(rgbframe + 3 * k, rec.rgb[rec.last[k]], 3);
  return rgbframe;
}
