// scale_neon.cpp - the sharp scaler's picture rectangle with ARM's Advanced SIMD (NEON), on
// ARM64 Linux where the CPU has it: the same pixels as the plain way, four at a time.
#include "scale.h"

#if SCALE_NEON
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstring>

bool hasneon() {
  static const bool has = getauxval(AT_HWCAP) & HWCAP_ASIMD;
  return has;
}

// (p (256 - w) + q w) >> 8 in each byte of four pixels, vv and vw holding 256 - w and w
// (1..255: a weight of 0 is a copy). Each sum is at most 255 * 256: exact in 16 bits.
static inline uint8x16_t mix4(uint8x16_t p, uint8x16_t q, uint8x16_t vv, uint8x16_t vw) {
  uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(p), vget_low_u8(vv)), vget_low_u8(q), vget_low_u8(vw));
  uint16x8_t hi = vmlal_high_u8(vmull_high_u8(p, vv), q, vw);
  return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

// One source row at the final width into dst, which has 4 pixels spare past it.
static void widerow(const scaler &s, uint32_t *dst, const uint8_t *src, const uint32_t colours[256]) {
  uint32_t rgb[320];
  const uint16_t *starts = s.starts.data();
  for (int x = 0; x < 320; x++) {  // each source pixel over its run of output columns
    uint32_t c = rgb[x] = colours[src[x]], *d = dst + starts[x], *e = dst + starts[x + 1];
    // four at a time, up to four past the run: the next run (or the row's slack) takes them
    uint32x4_t v = vdupq_n_u32(c);
    do vst1q_u32(d, v), d += 4;
    while (d < e);
  }
  // the columns between two source pixels, which are neighbours (b is a + 1), with their
  // weights as the plan keeps them: 256 - w four times, then w four times
  const uint16_t *weights = s.weights.data();
  for (int o : s.blends) {
    uint8x8_t pq = vreinterpret_u8_u32(vld1_u32(rgb + s.cols[o].a)), vw = vmovn_u16(vld1q_u16(weights));
    uint16x8_t m = vmull_u8(pq, vw);
    uint16x4_t sum = vadd_u16(vget_low_u16(m), vget_high_u16(m));
    dst[o] = vget_lane_u32(vreinterpret_u32_u8(vshrn_n_u16(vcombine_u16(sum, sum), 8)), 0);
    weights += 8;
  }
}

// One output row from two rows of the final width, blended by w (0: the first alone).
static void emit(uint32_t *line, const uint32_t *p, const uint32_t *q, int n, int w) {
  if (!w) {
    memcpy(line, p, size_t(n) * 4);
    return;
  }
  const uint8x16_t vv = vdupq_n_u8(uint8_t(256 - w)), vw = vdupq_n_u8(uint8_t(w));
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    uint8x16_t a = vld1q_u8(reinterpret_cast<const uint8_t *>(p + x));
    uint8x16_t b = vld1q_u8(reinterpret_cast<const uint8_t *>(q + x));
    vst1q_u8(reinterpret_cast<uint8_t *>(line + x), mix4(a, b, vv, vw));
  }
  if (x < n) {  // the last one to three, through four of their own
    uint32_t a[4] = {}, b[4] = {}, r[4];
    memcpy(a, p + x, size_t(n - x) * 4);
    memcpy(b, q + x, size_t(n - x) * 4);
    vst1q_u8(
        reinterpret_cast<uint8_t *>(r),
        mix4(vld1q_u8(reinterpret_cast<const uint8_t *>(a)), vld1q_u8(reinterpret_cast<const uint8_t *>(b)), vv, vw));
    memcpy(line + x, r, size_t(n - x) * 4);
  }
}

void neonpicture(scaler &s, const frameview &f, const uint32_t colours[256], uint32_t *out, int pitch) {
  // the output rows in order, each from one or two neighbouring source rows at the final
  // width, two of them kept in the halves of s.wide (a row's source row never goes back, nor
  // more than one on)
  const size_t half = s.wide.size() / 2;
  int held[2] = {-1, -1};
  auto row = [&](int y) -> const uint32_t * {
    uint32_t *dst = s.wide.data() + size_t(y & 1) * half;
    if (held[y & 1] != y) held[y & 1] = y, widerow(s, dst, f.pixels + y * f.pitch, colours);
    return dst;
  };
  for (int o = 0; o < s.h; o++) {
    const scaletap &t = s.rows[o];
    const uint32_t *p = row(t.a), *q = t.w ? row(t.b) : p;
    emit(out + size_t(s.y + o) * pitch + s.x, p, q, s.w, t.w);
  }
}
#endif
