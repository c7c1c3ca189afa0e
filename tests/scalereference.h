// scalereference.h - what the sharply scaled picture must be, worked out for each output pixel
// on its own from the frame and the DAC. The scaler must match it pixel for pixel.
//
// The 320 x 200 frame is shown in the largest 4:3 rectangle of the window, centred, the rest
// black. Along each axis, each source pixel is first repeated the smallest whole number of
// times k that covers the rectangle; each output pixel then samples that prescaled line at its
// centre, between the centres of the two prescaled pixels it lies between, the weight of the
// second in 1/256 rounded down. Each component is blended across first and rounded down, the
// two rows so made are blended down and rounded down again.
#pragma once
#include <cstdint>

#include "colours.h"

#include "device/host/host.h"
#include "device/scale/scale.h"

// Where output pixel o of m samples a line of n source pixels: the source pixels a and b
// whose prescaled copies its centre lies between, and the weight of b in 1/256.
struct refsample {
  int a, b, w;
};
inline refsample refsampleof(int n, int m, int o) {
  int64_t k = (m + n - 1) / n, big = n * k;  // the prescaled line holds big pixels
  // The centre of o is (o + 1/2) big / m prescaled pixels from the line's start, that of
  // prescaled pixel i is i + 1/2: o's centre lies 128 ((2o + 1) big - m) / m 256ths of a
  // pixel past the first centre (never before it, as big >= m). Past the last, the last.
  int64_t at = (int64_t(2 * o + 1) * big - m) * 128 / m, i = at / 256;
  int64_t next = i + 1 < big ? i + 1 : big - 1;
  return {int(i / k), int(next / k), int(at % 256)};
}

// The picture in width x height pixels, rows pitch pixels apart (what lies past width is left
// alone): 0x00RRGGBB, or with rgba red, green, blue and an opaque alpha in that order in memory.
inline void referencescale(uint32_t *out, int pitch, int width, int height, bool rgba) {
  bool fullheight = int64_t(width) * 3 >= int64_t(height) * 4;  // the window is 4:3 or wider
  int pw = fullheight ? height * 4 / 3 : width, ph = fullheight ? height : width * 3 / 4;
  int px = (width - pw) / 2, py = (height - ph) / 2;
  static uint8_t frame[200][320][3];  // each source pixel's red, green and blue, widened
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++)
      for (int c = 0; c < 3; c++) frame[y][x][c] = widen(vm.dac[screen[y * 320 + x]][c]);
  for (int y = 0; y < height; y++) {
    bool inside = y >= py && y < py + ph;
    refsample sy = inside ? refsampleof(200, ph, y - py) : refsample{};
    for (int x = 0; x < width; x++) {
      int rgb[3] = {0, 0, 0};  // the borders are black
      if (inside && x >= px && x < px + pw) {
        refsample sx = refsampleof(320, pw, x - px);
        const uint8_t *p = frame[sy.a][sx.a], *q = frame[sy.a][sx.b], *r = frame[sy.b][sx.a], *s = frame[sy.b][sx.b];
        for (int c = 0; c < 3; c++) {
          int top = (p[c] * (256 - sx.w) + q[c] * sx.w) / 256, bottom = (r[c] * (256 - sx.w) + s[c] * sx.w) / 256;
          rgb[c] = (top * (256 - sy.w) + bottom * sy.w) / 256;
        }
      }
      uint32_t &o = out[size_t(y) * pitch + x];
      if (rgba) {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(&o);
        bytes[0] = uint8_t(rgb[0]), bytes[1] = uint8_t(rgb[1]), bytes[2] = uint8_t(rgb[2]), bytes[3] = 255;
      } else {
        o = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
      }
    }
  }
}
