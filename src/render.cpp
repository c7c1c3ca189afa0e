// render.cpp - the scanline texture mapper: the texture turned, zoomed, panned and rippled.
#include "quelt.h"

// x86-64 gathers from a copy of the texture laid out as a torus, 16 pixels at a time into SSE
// registers where the CPU has SSE4.1; everywhere else (and with QUELT_PLAIN) one plain loop.
#if defined(__x86_64__) && !defined(QUELT_PLAIN)
#include <immintrin.h>
#include <cstring>
#define TORUS 1
#endif

int16_t y, x, nx, ny;
int32_t tmp2, tmp4;
uint16_t ind;
int8_t col;

#if TORUS
// The texture with every row twice across and all its rows twice down, 128 rows of 512: from a
// row's start texel (row 0..63, column 0..255) any column's offset (0..63 rows, 0..255 columns)
// stays inside, so a pixel is one load with no mask.
alignas(64) static uint8_t torus[128 * 512];

// Only maketorus writes the torus, so a row's four copies are always alike: the texture is
// compared with one of them.
static void maketorus(const uint8_t *tex) {
  for (int v = 0; v < 64; v++) {
    uint8_t *row = torus + v * 512;
    if (memcmp(row, tex + v * 256, 256)) {
      memcpy(row, tex + v * 256, 256), memcpy(row + 256, tex + v * 256, 256);
      memcpy(row + 64 * 512, row, 512);
    }
  }
}

// Eight rows at once: base[r] is row r's start in the torus, at[n] column n's offset from it;
// each offset is loaded once for the eight rows, and each row's texels go 16 at a time into a
// register that is stored whole.
__attribute__((target("sse4.1"))) static void gather8(uint8_t *out, const uint8_t *const base[8], const uint16_t *at) {
  const uint8_t *b0 = base[0], *b1 = base[1], *b2 = base[2], *b3 = base[3];
  const uint8_t *b4 = base[4], *b5 = base[5], *b6 = base[6], *b7 = base[7];
  for (int n = 0; n < 320; n += 16) {
    __m128i r0 = _mm_setzero_si128(), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0, r6 = r0, r7 = r0;
#define LANE(k)                                                             \
  {                                                                         \
    unsigned w = at[n + (k)];                                               \
    r0 = _mm_insert_epi8(r0, b0[w], k), r1 = _mm_insert_epi8(r1, b1[w], k); \
    r2 = _mm_insert_epi8(r2, b2[w], k), r3 = _mm_insert_epi8(r3, b3[w], k); \
    r4 = _mm_insert_epi8(r4, b4[w], k), r5 = _mm_insert_epi8(r5, b5[w], k); \
    r6 = _mm_insert_epi8(r6, b6[w], k), r7 = _mm_insert_epi8(r7, b7[w], k); \
  }
    LANE(0)
    LANE(1)
    LANE(2)
    LANE(3)
    LANE(4)
    LANE(5)
    LANE(6)
    LANE(7)
    LANE(8)
    LANE(9)
    LANE(10)
    LANE(11)
    LANE(12)
    LANE(13)
    LANE(14)
    LANE(15)
#undef LANE
    uint8_t *o = out + n;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 320), r1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 640), r2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 960), r3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 1280), r4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 1600), r5);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 1920), r6);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2240), r7);
  }
}
#endif

void drawframe() {
  int16_t k = 2 * b;  // angle index
  // Once a frame: the row-independent terms. Sign before floor: (101*126*-160) >> 13 = -249.
  int32_t t1 = (int32_t(scale) * coseno[k] * -160) >> 13;
  int32_t u1 = (int32_t(scale) * seno[k] * -160) >> 13;
  int32_t p1 = seno[xs] >> 1, p2 = coseno[xs] >> 1;
  // Every row starts on a whole texel (fraction 0), so no carry ever leaves the low byte of
  // its start: a pixel's texture column is the row's start column plus a term of its screen
  // column n alone, mod 256, and its texture row likewise, mod 64. The terms hold the x + 1
  // steps (what they take off ny borrows from the whole part) and, across, the ripple.
  uint16_t du[320], dv[320];  // column n's offset from its row's start texel: across, down << 8
  uint16_t sx = 0, sy = 0;    // x + 1 steps, mod 2^16
  for (int n = 0; n < 320; n++) {
    sx = uint16_t(sx + tmp1), sy = uint16_t(sy + tmp3);
    du[n] = uint8_t((sx >> 8) + (seno[(c + n) & 0xFF] >> 3));
    dv[n] = uint16_t(-sy) & 0x3F00;
  }
  uint8_t u0[200], v0[200];  // each row's start texel: column, row
  for (y = 0; y < 200; y++) {
    ny = int16_t(100 - y);
    ny = int16_t((scale * ny) >> 5);  // |101 * 100| fits in 16 bits
    tmp2 = t1 - ((ny * seno[k]) >> 7) + p1;
    tmp4 = u1 + ((ny * coseno[k]) >> 7) + p2;
    u0[y] = uint8_t(tmp2), v0[y] = uint8_t(-tmp4) & 0x3F;
  }

  // The pixels are drawn through locals: a byte store may alias any global, which would have
  // every global reloaded at every pixel.
  const uint8_t *tex = reinterpret_cast<const uint8_t *>(image);
#if TORUS
  if (__builtin_cpu_supports("sse4.1")) {
    maketorus(tex);
    uint16_t at[320];
    for (int n = 0; n < 320; n++) at[n] = uint16_t(dv[n] * 2 + du[n]);
    for (int r = 0; r < 200; r += 8) {
      const uint8_t *base[8];
      for (int j = 0; j < 8; j++) base[j] = torus + v0[r + j] * 512 + u0[r + j];
      gather8(screen + r * 320, base, at);
    }
  } else
#endif
  {
    // A row's texel indices first, in 16-bit sums the compiler runs several columns at a
    // time, then the look-ups, eight to a pass: a loop of one look-up is so short that where
    // the code happens to lie decides its speed (a 64-byte boundary inside it costs half).
    uint8_t *out = screen;
    for (int r = 0; r < 200; r++, out += 320) {
      uint16_t at[320], u = u0[r], v = uint16_t(v0[r] << 8);
      for (int n = 0; n < 320; n++) at[n] = uint16_t(((v + dv[n]) & 0x3F00) | ((u + du[n]) & 0xFF));
      for (int n = 0; n < 320; n += 8) {
        uint8_t e0 = tex[at[n]], e1 = tex[at[n + 1]], e2 = tex[at[n + 2]], e3 = tex[at[n + 3]];
        uint8_t e4 = tex[at[n + 4]], e5 = tex[at[n + 5]], e6 = tex[at[n + 6]], e7 = tex[at[n + 7]];
        out[n] = e0, out[n + 1] = e1, out[n + 2] = e2, out[n + 3] = e3;
        out[n + 4] = e4, out[n + 5] = e5, out[n + 6] = e6, out[n + 7] = e7;
      }
    }
  }

  // The globals as the last pixel left them.
  nx = int16_t(uint16_t(uint32_t(tmp2) << 8) + sx);
  ny = int16_t(uint16_t(uint32_t(-tmp4) << 8) - sy);
  x = 320;
  ind = 63999;
  col = int8_t(tex[(((v0[199] << 8) + dv[319]) & 0x3F00) | ((u0[199] + du[319]) & 0xFF)]);  // its texel
}
