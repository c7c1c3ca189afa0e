// scale.cpp - the 320 x 200 frame at 4:3 in any rectangle: each pixel repeated the largest
// whole number of times that fits, then a smooth blend to the final size, so pixels stay crisp
// and every row and column of the picture keeps the same size.
#include <algorithm>
#include <cstring>

#include "scale.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AVX2 1  // an AVX2 way, taken where the CPU has it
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

#if AVX2
// The AVX2 way, for pictures about 370 pixels wide or more in buffers whose rows are all
// aligned alike (a pitch of a multiple of eight pixels). Each output row is made and stored
// in blocks of eight pixels, placed so that each full block is one aligned store past the
// caches. A source row is widened to the final width block by block as the first output row
// that needs it is made, each block stored in wide too for the rows after: no pass of its own,
// whose stores would wait behind the output's in the store queue, with the memory idle.

// (p (256 - w) + q w) >> 8 in each byte of eight pixels, the weights in 16-bit lanes as the
// pixels' bytes unpack: wl for pixels 0, 1, 4 and 5 (four lanes each), wh for 2, 3, 6 and 7.
// Each product is at most 255 * 256, and so is their sum: exact in 16 bits.
__attribute__((target("avx2"))) static inline __m256i mix8(__m256i p, __m256i q, __m256i wl, __m256i wh) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256);
  __m256i lo = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_sub_epi16(full, wl)),
      _mm256_mullo_epi16(_mm256_unpacklo_epi8(q, zero), wl));
  __m256i hi = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_sub_epi16(full, wh)),
      _mm256_mullo_epi16(_mm256_unpackhi_epi8(q, zero), wh));
  return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

// Block j of a source row at the final width, from its colours rgb (8 spare past the 320):
// each column's pixel picked from the eight from the block's first on, its neighbour from
// the eight after those, and the two blended by the column's weight.
__attribute__((target("avx2"))) static inline __m256i widen8(const uint32_t *rgb, const scaler &s, int j) {
  const uint32_t *from = rgb + s.firsts[j];
  __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.lanes.data() + 16 * j));
  __m256i at = _mm256_cvtepu8_epi32(lanes);
  __m256i p = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)), at);
  if (!s.colblends) return p;
  __m256i q = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 1)), at);
  // the eight weights (bytes 8..15 of the lanes, in each half) to 16-bit lanes
  const __m256i lo = _mm256_setr_epi8(
      8, -1, 8, -1, 8, -1, 8, -1, 9, -1, 9, -1, 9, -1, 9, -1, 12, -1, 12, -1, 12, -1, 12, -1, 13, -1, 13, -1, 13, -1,
      13, -1);
  const __m256i hi = _mm256_setr_epi8(
      10, -1, 10, -1, 10, -1, 10, -1, 11, -1, 11, -1, 11, -1, 11, -1, 14, -1, 14, -1, 14, -1, 14, -1, 15, -1, 15, -1,
      15, -1, 15, -1);
  __m256i w = _mm256_broadcastsi128_si256(lanes);
  return mix8(p, q, _mm256_shuffle_epi8(w, lo), _mm256_shuffle_epi8(w, hi));
}

// Block j of an output row: the first source row's pixels from wide (pa), or widened from
// rgba into it (A); with w, blended with the second's (B: 0 none, 1 from wide, 2 widened from
// rgbb into it).
template <int A, int B>
__attribute__((target("avx2"))) static inline __m256i block8(
    uint32_t *pa, uint32_t *pb, const uint32_t *rgba, const uint32_t *rgbb, __m256i vw, const scaler &s, int j) {
  __m256i p, q;
  if (A) _mm256_storeu_si256(reinterpret_cast<__m256i *>(pa + 8 * j), p = widen8(rgba, s, j));
  else p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + 8 * j));
  if (B == 0) return p;
  if (B == 2) _mm256_storeu_si256(reinterpret_cast<__m256i *>(pb + 8 * j), q = widen8(rgbb, s, j));
  else q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + 8 * j));
  return mix8(p, q, vw, vw);
}

// The next source row made ready a piece at a time in the rows that only copy the one before
// it, where the memory, not the work, sets the pace: its colours looked up (items 0..39, eight
// pixels each), then its blocks widened into its half of wide (items 40 on).
struct ahead8 {
  const uint8_t *src;  // its pixels
  const uint32_t *colours;
  uint32_t *rgb, *wide;  // its colours, 16 spare; its half of wide
  int from, to;          // the items to do
};
__attribute__((target("avx2"))) static inline void item8(const ahead8 &n, const scaler &s, int k) {
  if (k < 40) {
    const uint8_t *__restrict src = n.src + 8 * k;
    const uint32_t *__restrict colours = n.colours;
    uint32_t *__restrict rgb = n.rgb + 8 * k;
    for (int x = 0; x < 8; x++) rgb[x] = colours[src[x]];
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(n.wide + 8 * (k - 40)), widen8(n.rgb, s, k - 40));
  }
}

// One output row, whose column -s.shift is aligned, block by block: the blocks that reach
// past the row pixel by pixel, the rest streamed.
template <int A, int B>
__attribute__((target("avx2"))) static void row8(
    uint32_t *line, uint32_t *pa, uint32_t *pb, const uint32_t *rgba, const uint32_t *rgbb, int w, const scaler &s) {
  const __m256i vw = _mm256_set1_epi16(int16_t(w));
  int blocks = int(s.firsts.size()), first = s.shift ? 1 : 0, last = (s.w + s.shift) % 8 ? blocks - 1 : blocks;
  for (int j = 0; j < blocks; j++) {
    if (j == first) {  // the whole blocks
      for (; j < last; j++)
        _mm256_stream_si256(
            reinterpret_cast<__m256i *>(line - s.shift + 8 * j), block8<A, B>(pa, pb, rgba, rgbb, vw, s, j));
      if (j == blocks) break;
    }
    alignas(32) uint32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(v), block8<A, B>(pa, pb, rgba, rgbb, vw, s, j));
    for (int k = 0; k < 8; k++)
      if (int x = 8 * j + k - s.shift; x >= 0 && x < s.w) line[x] = v[k];
  }
}

// A copy of the row in pa, the items of n spread evenly among its whole blocks.
__attribute__((target("avx2"))) static void copy8(
    uint32_t *line, const uint32_t *pa, const scaler &s, const ahead8 &n) {
  int blocks = int(s.firsts.size()), first = s.shift ? 1 : 0, last = (s.w + s.shift) % 8 ? blocks - 1 : blocks;
  int items = n.to - n.from, j = first;
  uint32_t *at = line - s.shift;
  for (int i = 0; i < items; i++) {
    for (int until = first + (last - first) * i / items; j < until; j++)
      _mm256_stream_si256(
          reinterpret_cast<__m256i *>(at + 8 * j), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + 8 * j)));
    item8(n, s, n.from + i);
  }
  for (; j < last; j++)
    _mm256_stream_si256(
        reinterpret_cast<__m256i *>(at + 8 * j), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + 8 * j)));
  for (int e : {0, blocks - 1})  // the blocks that reach past the row
    if (e < first || e >= last)
      for (int k = 0; k < 8; k++)
        if (int x = 8 * e + k - s.shift; x >= 0 && x < s.w) line[x] = pa[8 * e + k];
}

// The picture, row by row, the AVX2 way. A source row is made ready ahead, as the plan spreads
// it over the copies of the row before; one that is not (the first, or one whose row before
// has no copies) is widened whole as the first row that needs it is made.
__attribute__((target("avx2"))) static void picture8(
    scaler &s, const frameview &f, const uint32_t colours[256], uint32_t *out, int pitch) {
  alignas(32) uint32_t rgb[3][336] = {};  // the colours of the source rows being widened, 16 spare
  int held[2] = {-1, -1};                 // the source row in each half of wide
  int next = -1, ready = 0;               // the row being made ready ahead, and its items done
  const int items = 40 + int(s.firsts.size());
  auto half = [&](int y) { return s.wide.data() + size_t(y & 1) * (s.w + 16); };
  using rowway = void (*)(uint32_t *, uint32_t *, uint32_t *, const uint32_t *, const uint32_t *, int, const scaler &);
  static const rowway ways[2][3] = {{row8<0, 0>, row8<0, 1>, row8<0, 2>}, {row8<1, 0>, row8<1, 1>, row8<1, 2>}};
  for (int o = 0; o < s.h; o++) {
    const scaletap &t = s.rows[o];
    int a = t.a, b = t.w ? t.b : -1;
    int widen[2] = {held[a & 1] != a, b >= 0 && held[b & 1] != b};
    for (int k = 0; k < 2; k++)
      if (widen[k]) {
        int y = k ? b : a;
        const uint8_t *src = f.pixels + y * f.pitch;
        for (int x = 0; x < 320; x++) rgb[k][x] = colours[src[x]];
        held[y & 1] = y;
        if (y == next) next = -1;
      }
    uint32_t *line = out + size_t(s.y + o) * pitch + s.x;
    if (int upto = s.ahead[o], y = a + 1; upto && !widen[0] && held[y & 1] != y) {
      // a copy of a, with a + 1 made ready as far as upto
      if (next != y) next = y, ready = 0, held[y & 1] = -1;
      ahead8 n{f.pixels + y * f.pitch, colours, rgb[2], half(y), ready, std::max(ready, upto)};
      copy8(line, half(a), s, n);
      ready = n.to;
      if (ready == items) held[y & 1] = y, next = -1;
      continue;
    }
    ways[widen[0]][b < 0 ? 0 : 1 + widen[1]](line, half(a), half(b), rgb[0], rgb[1], t.w, s);
  }
}

// The blocks of eight output columns of the AVX2 way, when it fits the picture and the buffer:
// block j from column 8j - shift, shift being the picture's offset from an aligned address.
static void planblocks(scaler &s, const uint32_t *out, int pitch) {
  if (pitch % 8) return;
  s.shift = int((reinterpret_cast<uintptr_t>(out + size_t(s.y) * pitch + s.x) / 4) % 8);
  for (int o = -s.shift; o < s.w; o += 8) {
    uint16_t first = s.cols[std::max(o, 0)].a;
    for (int k = 0; k < 8; k++) {
      const scaletap &t = s.cols[std::clamp(o + k, 0, s.w - 1)];  // outside the row, the nearest column
      if (t.a - first > 7) return s.firsts.clear(), s.lanes.clear(), s.ahead.clear();
      s.lanes.push_back(uint8_t(t.a - first));
    }
    for (int k = 0; k < 8; k++) s.lanes.push_back(uint8_t(s.cols[std::clamp(o + k, 0, s.w - 1)].w));
    s.firsts.push_back(first);
  }
  s.colblends = !s.blends.empty();
  // each source row's items spread evenly over the copies of the row before it
  std::vector<std::vector<int>> copies(200);
  for (int o = 0; o < s.h; o++)
    if (!s.rows[o].w && s.rows[o].a + 1 < 200) copies[s.rows[o].a + 1].push_back(o);
  int items = 40 + int(s.firsts.size());
  s.ahead.assign(size_t(s.h), 0);
  for (const auto &c : copies)
    for (size_t k = 0; k < c.size(); k++) s.ahead[size_t(c[k])] = uint16_t((items * (k + 1) + c.size() - 1) / c.size());
}

#if !defined(__SSE2__)
__attribute__((target("avx2"))) static void fence8() { _mm_sfence(); }  // where SSE2 is not the baseline
#endif

static bool hasavx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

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

// The output rows in order, each from one or two neighbouring source rows blended to the
// final width, two of them kept (a row's source row never goes back, nor more than one on).
static void picture(scaler &s, const frameview &f, const uint32_t colours[256], uint32_t *out, int pitch) {
  int held[2] = {-1, -1};  // the source row in each half of wide
  auto row = [&](int y) -> const uint32_t * {
    uint32_t *dst = s.wide.data() + size_t(y & 1) * (s.w + 16);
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
}

bool sharpscale(scaler &s, const frameview &f, uint32_t *out, int pitch, int width, int height, bool rgba, bool whole) {
  if (width != s.width || height != s.height || out != s.out || pitch != s.pitch || rgba != s.rgba) {
    s.width = width, s.height = height, s.out = out, s.pitch = pitch, s.rgba = rgba;
    picturerect(width, height, s.x, s.y, s.w, s.h);
    s.cols.clear(), s.rows.clear(), s.starts.clear(), s.blends.clear(), s.weights.clear();
    s.firsts.clear(), s.lanes.clear(), s.ahead.clear();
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
#if AVX2
      if (s.fast && hasavx2()) planblocks(s, out, pitch);
#endif
    }
    s.wide.assign((size_t(std::max(s.w, 0)) + 16) * 2, 0);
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

  uint32_t colours[256];
  palette32(f, colours, rgba);
#if SCALE_NEON
  if (s.fast && hasneon()) {
    neonpicture(s, f, colours, out, pitch);
    return whole;
  }
#endif
#if AVX2
  if (!s.firsts.empty()) picture8(s, f, colours, out, pitch);
  else
#endif
    picture(s, f, colours, out, pitch);
#if defined(__SSE2__)
  _mm_sfence();  // the streamed stores reach memory before the window is told
#elif AVX2
  if (!s.firsts.empty()) fence8();
#endif
  return whole;
}

const char *scaleway([[maybe_unused]] const scaler &s) {
#if SCALE_NEON
  if (s.fast && hasneon()) return "neon";
#endif
#if AVX2
  if (!s.firsts.empty()) return "avx2";
#endif
#if defined(__SSE2__)
  return "sse2";
#else
  return "plain";
#endif
}
