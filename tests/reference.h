// reference.h - the frame drawn the slow, plain way: every pixel from scratch, straight from
// the map's definition. The renderer must match it bit for bit; the benchmark races it.
#pragma once
#include <cstdint>

#include "quelt.h"

// The frame state of frame n: the frame step's steps, without its wait for the retrace.
inline void referencestate(long n) {
  a = int16_t((63 + n) & 0xFF);
  b = int16_t(n & 0x7F);
  c = int16_t(2 * n);
  xs = int16_t(n & 0xFF);
  scale = (seno[a] + 280) >> 2;
  tmp1 = (int32_t(scale) * coseno[2 * b]) >> 5;
  tmp3 = (int32_t(scale) * seno[2 * b]) >> 5;
}

inline void referenceframe(uint8_t *out, const int8_t *texture) {
  for (int py = 0; py < 200; py++) {
    for (int px = 0; px < 320; px++) {
      int k = 2 * b;
      int32_t rowny = int16_t((scale * int16_t(100 - py)) >> 5);
      int32_t t2 = ((scale * coseno[k] * -160) >> 13) - ((rowny * seno[k]) >> 7) + (seno[xs] >> 1);
      int32_t t4 = ((scale * seno[k] * -160) >> 13) + ((rowny * coseno[k]) >> 7) + (coseno[xs] >> 1);
      // the start point, then px + 1 steps, all modulo 2^16
      uint16_t fx = uint16_t(uint32_t(t2) * 256 + uint32_t(px + 1) * uint32_t(tmp1));
      uint16_t fy = uint16_t(uint32_t(-t4) * 256 - uint32_t(px + 1) * uint32_t(tmp3));
      int wave = seno[(c + px) & 0xFF] >> 3;
      int u = ((int16_t(fx) >> 8) + wave) & 0xFF;
      int v = (int16_t(fy) >> 8) & 0x3F;
      out[py * 320 + px] = uint8_t(texture[v * 256 + u]);
    }
  }
}
