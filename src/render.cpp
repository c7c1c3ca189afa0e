// render.cpp - the scanline texture mapper: the texture turned, zoomed, panned and rippled.
#include "quelt.h"

int16_t y, x, nx, ny;
int32_t tmp2, tmp4;
uint16_t ind;
int8_t col;

void drawframe() {
  int16_t k = 2 * b;  // angle index
  // Once a frame: the row-independent terms. Sign before floor: (101*126*-160) >> 13 = -249.
  int32_t t1 = (int32_t(scale) * coseno[k] * -160) >> 13;
  int32_t u1 = (int32_t(scale) * seno[k] * -160) >> 13;
  int32_t p1 = seno[xs] >> 1, p2 = coseno[xs] >> 1;
  int8_t wave[320];  // the ripple depends only on the column within a frame
  uint16_t stepx[320], stepy[320];  // what x + 1 steps add to nx and take off ny, mod 2^16
  uint16_t sx = 0, sy = 0;
  for (x = 0; x < 320; x++) {
    wave[x] = int8_t(seno[(c + x) & 0xFF] >> 3);
    stepx[x] = sx = uint16_t(sx + tmp1);
    stepy[x] = sy = uint16_t(sy + tmp3);
  }

  const uint8_t *tex = reinterpret_cast<const uint8_t *>(image);
  uint8_t *out = screen;
  for (y = 0; y < 200; y++, out += 320) {
    ny = int16_t(100 - y);
    ny = int16_t((scale * ny) >> 5);  // |101 * 100| fits in 16 bits
    tmp2 = t1 - ((ny * seno[k]) >> 7) + p1;
    tmp4 = u1 + ((ny * coseno[k]) >> 7) + p2;
    nx = int16_t(uint16_t(tmp2) << 8);                // whole part tmp2 mod 256, fraction 0
    ny = int16_t(uint16_t(-uint16_t(tmp4)) << 8);     // whole part -tmp4 mod 256
    // The pixel loop works on locals (a byte store may alias any global, which would have
    // every global reloaded at every pixel) and in two passes: the texel offsets first, from
    // the row's start plus the frame's running sums of the steps, in a loop the compiler runs
    // several pixels at a time; then the look-ups. Masked to 8 bits, the arithmetic nx >> 8
    // and the plain high byte of nx are the same.
    const uint16_t px = uint16_t(nx), py = uint16_t(ny);
    uint16_t at[320];  // texel of each pixel: v << 8 | u
    for (int n = 0; n < 320; n++)
      at[n] = uint16_t((uint16_t(py - stepy[n]) & 0x3F00) | uint8_t((uint16_t(px + stepx[n]) >> 8) + wave[n]));
    for (int n = 0; n < 320; n++) out[n] = tex[at[n]];
    nx = int16_t(px + stepx[319]);
    ny = int16_t(py - stepy[319]);
    col = int8_t(out[319]);
    ind = uint16_t(out + 319 - screen);
    x = 320;
  }
}
