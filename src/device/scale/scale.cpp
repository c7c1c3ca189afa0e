// scale.cpp - the 320 x 200 frame at 4:3 in any rectangle: each pixel repeated the largest
// whole number of times that fits, then a smooth blend to the final size, so pixels stay crisp
// and every row and column of the picture keeps the same size.
#include <algorithm>
#include <cstring>

#include "scale.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Output pixel o of m samples the prescaled line (n pixels repeated k times) at its centre:
// the two source pixels it lies between and the weight of the second (0..255).
static std::vector<scaletap> plan(int n, int m) {
  std::vector<scaletap> taps(m);
  int k = (m + n - 1) / n, big = n * k;
  for (int o = 0; o < m; o++) {
    // centre of o in prescaled pixels, in 1/256: ((o + 0.5) * big / m - 0.5) * 256
    int64_t s = (int64_t(2 * o + 1) * big * 128) / m - 128;
    int64_t i0 = s >= 0 ? s / 256 : -((-s + 255) / 256);
    int w = int(s - i0 * 256);
    int64_t i1 = std::min<int64_t>(i0 + 1, big - 1);
    i0 = std::max<int64_t>(i0, 0);
    scaletap t{uint16_t(i0 / k), uint16_t(i1 / k), uint16_t(w)};
    if (t.a == t.b) t.w = 0;
    taps[o] = t;
  }
  return taps;
}

// (p (256 - w) + q w) >> 8 in each byte lane.
static inline uint32_t blend(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t v = 256 - w;
  uint32_t rb = ((p & 0xFF00FF) * v + (q & 0xFF00FF) * w) >> 8;
  uint32_t g = ((p & 0x00FF00) * v + (q & 0x00FF00) * w) >> 8;
  uint32_t a = ((p >> 24) * v + (q >> 24) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00) | a << 24;
}

// One output row from two rows of the final width, blended by w (0: the first alone), stored
// past the caches: the window's pixels are not read again by us.
static void emit(uint32_t *line, const uint32_t *p, const uint32_t *q, int n, int w) {
  int x = 0;
#if defined(__SSE2__)
  for (; x < n && (reinterpret_cast<uintptr_t>(line + x) & 15); x++) line[x] = w ? blend(p[x], q[x], w) : p[x];
  if (!w) {
    for (; x + 4 <= n; x += 4)
      _mm_stream_si128(
          reinterpret_cast<__m128i *>(line + x), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)));
  } else {
    const __m128i zero = _mm_setzero_si128(), vw = _mm_set1_epi16(int16_t(w)), vv = _mm_set1_epi16(int16_t(256 - w));
    for (; x + 4 <= n; x += 4) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + x));
      // each product is at most 255 * 256, and so is their sum: exact in 16 bits
      __m128i lo = _mm_add_epi16(
          _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), vv), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), vw));
      __m128i hi = _mm_add_epi16(
          _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), vv), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), vw));
      _mm_stream_si128(
          reinterpret_cast<__m128i *>(line + x), _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
  }
#endif
  if (!w) {
    memcpy(line + x, p + x, size_t(n - x) * 4);
  } else {
    for (; x < n; x++) line[x] = blend(p[x], q[x], w);
  }
}

void picturerect(int width, int height, int &x, int &y, int &w, int &h) {
  if (int64_t(width) * 3 >= int64_t(height) * 4) {
    h = height, w = height * 4 / 3;
  } else {
    w = width, h = width * 3 / 4;
  }
  x = (width - w) / 2, y = (height - h) / 2;
}

void palette24(const frameview &f, uint8_t colours[256][3]) {
  for (int n = 0; n < 256; n++)
    for (int k = 0; k < 3; k++) colours[n][k] = uint8_t((f.dac[n][k] * 255 + 31) / 63);
}

void palette32(const frameview &f, uint32_t colours[256], bool rgba) {
  uint8_t c[256][3];
  palette24(f, c);
  for (int n = 0; n < 256; n++)
    colours[n] = rgba ? 0xFF000000 | uint32_t(c[n][2]) << 16 | c[n][1] << 8 | c[n][0]
                      : uint32_t(c[n][0]) << 16 | c[n][1] << 8 | c[n][2];
}

bool sharpscale(scaler &s, const frameview &f, uint32_t *out, int pitch, int width, int height, bool rgba, bool whole) {
  if (width != s.width || height != s.height || out != s.out || pitch != s.pitch || rgba != s.rgba) {
    s.width = width, s.height = height, s.out = out, s.pitch = pitch, s.rgba = rgba;
    picturerect(width, height, s.x, s.y, s.w, s.h);
    s.cols.clear(), s.rows.clear(), s.starts.clear(), s.blends.clear(), s.weights.clear();
    if (s.w > 0 && s.h > 0) {
      s.cols = plan(320, s.w), s.rows = plan(200, s.h);
      s.starts.assign(321, uint16_t(s.w));
      for (int o = s.w - 1; o >= 0; o--) s.starts[s.cols[o].a] = uint16_t(o);
      for (int x = 319; x >= 0; x--) s.starts[x] = std::min(s.starts[x], s.starts[x + 1]);
      for (int o = 0; o < s.w; o++)
        if (int w = s.cols[o].w) {
          s.blends.push_back(o);
          for (int k = 0; k < 8; k++) s.weights.push_back(uint16_t(k < 4 ? 256 - w : w));
        }
    }
    s.wide.assign((size_t(std::max(s.w, 0)) + 4) * 2, 0);
    whole = true;
  }
  if (whole) {  // the borders, only when they may have changed
    const uint32_t black = rgba ? 0xFF000000 : 0;
    for (int y = 0; y < height; y++) {
      uint32_t *line = out + size_t(y) * pitch;
      if (y < s.y || y >= s.y + s.h) {
        std::fill(line, line + width, black);
      } else {
        std::fill(line, line + s.x, black);
        std::fill(line + s.x + s.w, line + width, black);
      }
    }
  }
  if (s.w <= 0 || s.h <= 0) return whole;

  // The output rows in order, each from one or two neighbouring source rows blended to the
  // final width, two of them kept (a row's source row never goes back, nor more than one on).
  uint32_t colours[256];
  palette32(f, colours, rgba);
#if SCALE_NEON
  if (s.fast && hasneon()) {
    neonpicture(s, f, colours, out, pitch);
    return whole;
  }
#endif
  int held[2] = {-1, -1};  // the source row in each half of wide
  auto row = [&](int y) -> const uint32_t * {
    uint32_t *dst = s.wide.data() + size_t(y & 1) * (s.w + 4);
    if (held[y & 1] == y) return dst;
    held[y & 1] = y;
    const uint8_t *src = f.pixels + y * f.pitch;
    const uint16_t *starts = s.starts.data();
    uint32_t rgb[320];
    for (int x = 0; x < 320; x++) {  // each source pixel over its run of output columns
      uint32_t c = rgb[x] = colours[src[x]], *d = dst + starts[x], *e = dst + starts[x + 1];
#if defined(__SSE2__)
      // four at a time, up to four past the run: the next run (or the row's slack) takes them
      __m128i v = _mm_set1_epi32(int(c));
      do _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v), d += 4;
      while (d < e);
#else
      for (; d < e; d++) *d = c;
#endif
    }
    // the columns between two source pixels, which are neighbours (b is a + 1)
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const uint16_t *weights = s.weights.data();
    for (int o : s.blends) {
      __m128i pq = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rgb + s.cols[o].a)), zero);
      __m128i m = _mm_mullo_epi16(pq, _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights)));
      m = _mm_add_epi16(m, _mm_srli_si128(m, 8));  // p (256 - w) + q w, at most 255 * 256
      dst[o] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(m, 8), zero)));
      weights += 8;
    }
#else
    for (int o : s.blends) dst[o] = blend(rgb[s.cols[o].a], rgb[s.cols[o].b], s.cols[o].w);
#endif
    return dst;
  };
  for (int o = 0; o < s.h; o++) {
    const scaletap &t = s.rows[o];
    const uint32_t *p = row(t.a), *q = t.w ? row(t.b) : p;
    emit(out + size_t(s.y + o) * pitch + s.x, p, q, s.w, t.w);
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed stores reach memory before the window is told
#endif
  return whole;
}
