// scale.cpp - the 320 x 200 frame at 4:3 in any rectangle: each pixel repeated the largest
// whole number of times that fits, then a smooth blend to the final size, so pixels stay crisp
// and every row and column of the picture keeps the same size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "machine.h"

// For one output row or column: the two source pixels it lies between, and the weight of
// the second (0..256).
struct tap { uint16_t a, b, w; };

// Output pixel o of m samples the prescaled line (n pixels repeated k times) at its centre.
static std::vector<tap> plan(int n, int m) {
  std::vector<tap> taps(m);
  int k = (m + n - 1) / n, big = n * k;
  for (int o = 0; o < m; o++) {
    // centre of o in prescaled pixels, in 1/256: ((o + 0.5) * big / m - 0.5) * 256
    int64_t s = (int64_t(2 * o + 1) * big * 128) / m - 128;
    int64_t i0 = s >= 0 ? s / 256 : -((-s + 255) / 256);
    int w = int(s - i0 * 256);
    int64_t i1 = std::min<int64_t>(i0 + 1, big - 1);
    i0 = std::max<int64_t>(i0, 0);
    tap t{uint16_t(i0 / k), uint16_t(i1 / k), uint16_t(w)};
    if (t.a == t.b) t.w = 0;
    taps[o] = t;
  }
  return taps;
}

// Byte lanes 0 and 2 together, lane 1 alone; lane 3 (alpha, the same in both) kept.
static inline uint32_t blend(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t v = 256 - w;
  uint32_t rb = ((p & 0xFF00FF) * v + (q & 0xFF00FF) * w) >> 8;
  uint32_t g = ((p & 0x00FF00) * v + (q & 0x00FF00) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00) | (p & 0xFF000000);
}

void picturerect(int width, int height, int &x, int &y, int &w, int &h) {
  if (int64_t(width) * 3 >= int64_t(height) * 4) {
    h = height, w = height * 4 / 3;
  } else {
    w = width, h = width * 3 / 4;
  }
  x = (width - w) / 2, y = (height - h) / 2;
}

void palette24(uint8_t colours[256][3]) {
  for (int n = 0; n < 256; n++)
    for (int k = 0; k < 3; k++) colours[n][k] = uint8_t((vm.dac[n][k] * 255 + 31) / 63);
}

void palette32(uint32_t colours[256], bool rgba) {
  uint8_t c[256][3];
  palette24(c);
  for (int n = 0; n < 256; n++)
    colours[n] = rgba ? 0xFF000000 | uint32_t(c[n][2]) << 16 | c[n][1] << 8 | c[n][0]
                      : uint32_t(c[n][0]) << 16 | c[n][1] << 8 | c[n][2];
}

void sharpscale(uint32_t *out, int pitch, int width, int height, bool rgba) {
  static int lastw = -1, lasth = -1, px, py, pw, ph;
  static std::vector<tap> cols, rows;
  static std::vector<uint32_t> wide;  // the 200 rows blended to the final width
  if (width != lastw || height != lasth) {
    lastw = width, lasth = height;
    picturerect(width, height, px, py, pw, ph);
    if (pw > 0 && ph > 0) cols = plan(320, pw), rows = plan(200, ph);
    wide.assign(size_t(std::max(pw, 0)) * 200, 0);
  }
  const uint32_t black = rgba ? 0xFF000000 : 0;
  for (int y = 0; y < height; y++) {  // the borders
    uint32_t *line = out + size_t(y) * pitch;
    if (y < py || y >= py + ph) {
      std::fill(line, line + width, black);
    } else {
      std::fill(line, line + px, black);
      std::fill(line + px + pw, line + width, black);
    }
  }
  if (pw <= 0 || ph <= 0) return;
  uint32_t colours[256];
  palette32(colours, rgba);
  for (int y = 0; y < 200; y++) {
    uint32_t rgb[320];
    const uint8_t *src = screen + y * 320;
    for (int x = 0; x < 320; x++) rgb[x] = colours[src[x]];
    uint32_t *dst = wide.data() + size_t(y) * pw;
    for (int o = 0; o < pw; o++) {
      const tap &t = cols[o];
      dst[o] = t.w ? blend(rgb[t.a], rgb[t.b], t.w) : rgb[t.a];
    }
  }
  for (int o = 0; o < ph; o++) {
    const tap &t = rows[o];
    uint32_t *line = out + size_t(py + o) * pitch + px;
    const uint32_t *p = wide.data() + size_t(t.a) * pw, *q = wide.data() + size_t(t.b) * pw;
    if (!t.w) {
      memcpy(line, p, size_t(pw) * 4);
    } else {
      for (int x = 0; x < pw; x++) line[x] = blend(p[x], q[x], t.w);
    }
  }
}
