// kitty.cpp - the terminal display's frames at full resolution in the kitty graphics
// protocol: an 8-bit PNG of the DAC's colours (a third of RGB's bytes to compress), one image
// replaced in place.
#include <zlib.h>

#include <cstring>

#include "../scale/scale.h"
#include "encode.h"

const char kittyfree[] = "\033_Ga=d,d=I,i=1,q=2\033\\";

// n bytes as base64 after s.
static void base64(std::string &s, const uint8_t *p, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = s.size();
  s.resize(at + (n + 2) / 3 * 4);
  char *o = s.data() + at;
  size_t k = 0;
  for (; k + 3 <= n; k += 3, o += 4) {
    uint32_t v = uint32_t(p[k]) << 16 | p[k + 1] << 8 | p[k + 2];
    o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63], o[2] = digits[v >> 6 & 63], o[3] = digits[v & 63];
  }
  if (k < n) {
    uint32_t v = uint32_t(p[k]) << 16 | (k + 1 < n ? p[k + 1] << 8 : 0);
    o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63];
    o[2] = k + 1 < n ? digits[v >> 6 & 63] : '=', o[3] = '=';
  }
}

void kittyencode(kittystate &st, const frameview &f, std::string &s, pixelplace p, bool clear) {
  if (!termopening(s, clear, p.w <= 0 || p.h <= 0)) return;
  // an 8-bit PNG of the DAC's colours: each row its filter byte (none), then the pixels; rows
  // and pixels repeated whole times, which zlib's fastest level packs well
  size_t pitch = size_t(p.w) + 1;
  st.rows.resize(pitch * p.h);
  uint8_t *o = st.rows.data();
  for (int y = 0, last = -1; y < p.h; y++, o += pitch) {
    int sy = y * 200 / p.h;
    if (sy == last) {  // the same source row again
      memcpy(o, o - pitch, pitch);
      continue;
    }
    last = sy;
    const uint8_t *line = f.pixels + sy * f.pitch;
    o[0] = 0;
    for (int x = 0; x < p.w; x++) o[1 + x] = line[int64_t(x) * 320 / p.w];
  }
  uLongf packed = compressBound(uLong(st.rows.size()));
  std::vector<uint8_t> &png = st.png;
  png.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  auto pngchunk = [&](const char *type, size_t n, auto fill) {
    size_t at = png.size();
    png.resize(at + 12 + n);
    uint8_t *c = png.data() + at;
    c[0] = uint8_t(n >> 24), c[1] = uint8_t(n >> 16), c[2] = uint8_t(n >> 8), c[3] = uint8_t(n);
    memcpy(c + 4, type, 4);
    n = fill(c + 8);  // what it really took
    png.resize(at + 12 + n);
    c = png.data() + at;
    c[0] = uint8_t(n >> 24), c[1] = uint8_t(n >> 16), c[2] = uint8_t(n >> 8), c[3] = uint8_t(n);
    uint32_t crc = uint32_t(crc32(0, c + 4, uInt(n + 4)));
    c[8 + n] = uint8_t(crc >> 24), c[9 + n] = uint8_t(crc >> 16), c[10 + n] = uint8_t(crc >> 8),
          c[11 + n] = uint8_t(crc);
  };
  pngchunk("IHDR", 13, [&](uint8_t *d) {
    const uint8_t head[13] = {
        uint8_t(p.w >> 24),
        uint8_t(p.w >> 16),
        uint8_t(p.w >> 8),
        uint8_t(p.w),
        uint8_t(p.h >> 24),
        uint8_t(p.h >> 16),
        uint8_t(p.h >> 8),
        uint8_t(p.h),
        8,
        3,
        0,
        0,
        0};
    memcpy(d, head, 13);
    return size_t(13);
  });
  pngchunk("PLTE", 768, [&](uint8_t *d) {
    palette24(f, reinterpret_cast<uint8_t(*)[3]>(d));
    return size_t(768);
  });
  pngchunk("IDAT", packed, [&](uint8_t *d) {
    compress2(d, &packed, st.rows.data(), uLong(st.rows.size()), 1);
    return size_t(packed);
  });
  pngchunk("IEND", 0, [](uint8_t *) { return size_t(0); });
  const uint8_t *data = png.data();
  size_t n = png.size();  // never 0
  s += "\033[", termnumber(s, unsigned(p.row + 1)), s += ';', termnumber(s, unsigned(p.col + 1)), s += 'H';
  // in chunks of 4096 base64 digits: the first says what the image is, m=1 while more follow
  const size_t chunk = 3072;
  for (size_t at = 0; at < n; at += chunk) {
    size_t len = std::min(chunk, n - at);
    s += "\033_G";
    if (at == 0) s += "a=T,f=100,i=1,p=1,q=2,C=1,";
    s += at + len < n ? "m=1;" : "m=0;";
    base64(s, data + at, len);
    s += "\033\\";
  }
  s += "\033[?2026l";
}
