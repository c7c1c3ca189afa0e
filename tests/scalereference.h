// scalereference.h - the sharp scaler as it was first written, plain and slow: each frame
// planned afresh, all 200 rows blended to the final width, borders drawn every time. The
// scaler must match it pixel for pixel.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/machine.h"

// For one output row or column: the two source pixels it lies between, and the weight of
// the second (0..256).
struct reftap { uint16_t a, b, w; };

// Output pixel o of m samples the prescaled line (n pixels repeated k times) at its centre.
inline std::vector<reftap> refplan(int n, int m) {
  std::vector<reftap> taps(m);
  int k = (m + n - 1) / n, big = n * k;
  for (int o = 0; o < m; o++) {
    // centre of o in prescaled pixels, in 1/256: ((o + 0.5) * big / m - 0.5) * 256
    int64_t s = (int64_t(2 * o + 1) * big * 128) / m - 128;
    int64_t i0 = s >= 0 ? s / 256 : -((-s + 255) / 256);
    int w = int(s - i0 * 256);
    int64_t i1 = std::min<int64_t>(i0 + 1, big - 1);
    i0 = std::max<int64_t>(i0, 0);
    reftap t{uint16_t(i0 / k), uint16_t(i1 / k), uint16_t(w)};
    if (t.a == t.b) t.w = 0;
    taps[o] = t;
  }
  return taps;
}

// Byte lanes 0 and 2 together, lane 1 alone; lane 3 (alpha, the same in both) kept.
inline uint32_t refblend(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t v = 256 - w;
  uint32_t rb = ((p & 0xFF00FF) * v + (q & 0xFF00FF) * w) >> 8;
  uint32_t g = ((p & 0x00FF00) * v + (q & 0x00FF00) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00) | (p & 0xFF000000);
}

inline void referencescale(uint32_t *out, int pitch, int width, int height, bool rgba) {
  int px, py, pw, ph;
  std::vector<reftap> cols, rows;
  picturerect(width, height, px, py, pw, ph);
  if (pw > 0 && ph > 0) cols = refplan(320, pw), rows = refplan(200, ph);
  std::vector<uint32_t> wide(size_t(std::max(pw, 0)) * 200);  // the 200 rows blended to the final width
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
      const reftap &t = cols[o];
      dst[o] = t.w ? refblend(rgb[t.a], rgb[t.b], t.w) : rgb[t.a];
    }
  }
  for (int o = 0; o < ph; o++) {
    const reftap &t = rows[o];
    uint32_t *line = out + size_t(py + o) * pitch + px;
    const uint32_t *p = wide.data() + size_t(t.a) * pw, *q = wide.data() + size_t(t.b) * pw;
    if (!t.w) {
      memcpy(line, p, size_t(pw) * 4);
    } else {
      for (int x = 0; x < pw; x++) line[x] = refblend(p[x], q[x], t.w);
    }
  }
}
