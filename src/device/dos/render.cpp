// render.cpp - drawframe for DOS: the frames of src/render.cpp, drawn by a 386 loop from a torus.
#include <stdlib.h>

#include "dos.h"
#include "quelt.h"

int16_t y, x, nx, ny;
int32_t tmp2, tmp4;
uint16_t ind;
int8_t col;

// The frame by texel offsets: a pixel's texel is its row's start plus its column's offset, each
// column in the high byte and row in the low (gather.S lays out the torus by them).
extern "C" {
uint16_t dosgathercols[320];                  // column n's offset from its row's start
uint16_t dosgatherrows[200];                  // row r's start texel
void dosgather(uint32_t torus);               // the frame into the VGA from the torus at that paragraph
int dossame(const void *tex, const void *t);  // whether the torus t holds the texture tex
}

// The torus: 64 KB of its own, so that a texel's 16-bit offset wraps by itself (null while
// there is no room: then the plain loop below draws).
static uint8_t *torus;     // its first byte, from our base
static uint32_t torusseg;  // its paragraph, for FS
static bool tried;         // the heap has been asked for it

// Texel (u, v) at u * 256 + v and u * 256 + v + 64; in the upper half of each of the first 128
// columns 128 bytes of the texture as it is, for dossame.
static void maketorus(const uint8_t *tex) {
  for (unsigned u = 0; u < 256; u++) {
    uint8_t *column = torus + u * 256;
    for (unsigned w = 0; w < 128; w++) column[w] = tex[(w & 63) * 256 + u];
    if (u < 128)
      for (unsigned k = 0; k < 128; k++) column[128 + k] = tex[u * 128 + k];
  }
}

void drawframe() {
  int16_t k = 2 * b;  // angle index
  // Once a frame: the row-independent terms. Sign before floor: (101*126*-160) >> 13 = -249.
  int32_t t1 = (int32_t(scale) * coseno[k] * -160) >> 13;
  int32_t u1 = (int32_t(scale) * seno[k] * -160) >> 13;
  int32_t p1 = seno[xs] >> 1, p2 = coseno[xs] >> 1;
  // Every row starts on a whole texel, so no carry leaves the low byte of its start: a pixel's
  // texture column is its row's start column plus a term of its screen column n alone, mod 256,
  // and its texture row likewise, mod 64 (the x + 1 steps and, across, the ripple).
  uint16_t sx = 0, sy = 0;  // x + 1 steps, mod 2^16
  for (int n = 0; n < 320; n++) {
    sx = uint16_t(sx + tmp1), sy = uint16_t(sy + tmp3);
    uint8_t du = uint8_t((sx >> 8) + (seno[(c + n) & 0xFF] >> 3));
    dosgathercols[n] = uint16_t(du << 8 | (uint16_t(-sy) >> 8 & 0x3F));
  }
  for (y = 0; y < 200; y++) {
    ny = int16_t(100 - y);
    ny = int16_t((scale * ny) >> 5);  // |101 * 100| fits in 16 bits
    tmp2 = t1 - ((ny * seno[k]) >> 7) + p1;
    tmp4 = u1 + ((ny * coseno[k]) >> 7) + p2;
    dosgatherrows[y] = uint16_t(uint8_t(tmp2) << 8 | (uint8_t(-tmp4) & 0x3F));
  }

  const uint8_t *tex = reinterpret_cast<const uint8_t *>(image);
  if (!tried) {  // 64 KB and a paragraph's alignment, once; the heap has it or not
    tried = true;
    if (void *p = malloc(0x10000 + 8)) {
      torusseg = (dosbase * 16 + uint32_t(uintptr_t(p)) + 15) >> 4;
      torus = static_cast<uint8_t *>(dosptr(torusseg * 16 - dosbase * 16));
    }
  }
  if (torus) {
    if (!dossame(tex, torus)) maketorus(tex);
    dosgather(torusseg);
  } else {
    uint8_t *out = screen;
    for (int r = 0; r < 200; r++, out += 320)
      for (int n = 0; n < 320; n++) {
        uint16_t t = uint16_t(dosgatherrows[r] + dosgathercols[n]);
        out[n] = tex[(t & 0x3F) << 8 | t >> 8];
      }
  }

  // The globals as the last pixel left them.
  nx = int16_t(uint16_t(uint32_t(tmp2) << 8) + sx);
  ny = int16_t(uint16_t(uint32_t(-tmp4) << 8) - sy);
  x = 320;
  ind = 63999;
  uint16_t t = uint16_t(dosgatherrows[199] + dosgathercols[319]);
  col = int8_t(tex[(t & 0x3F) << 8 | t >> 8]);  // its texel
}
