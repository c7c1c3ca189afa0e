// sixel.cpp - the terminal display's frames at full resolution as sixel images: where the
// picture goes in the terminal's pixels, and each frame in the DAC's 256 colours.
#include <algorithm>
#include <cstring>

#include "../scale/scale.h"
#include "encode.h"

pixelplace pixelgeometry(int cols, int rows, int cw, int ch, int reserve, int maxw, int maxh) {
  pixelplace p{0, 0, 0, 0};
  rows -= reserve;
  if (cols <= 0 || rows <= 0 || cw <= 0 || ch <= 0) return p;
  int aw = int(std::min<int64_t>(int64_t(cols) * cw, termmaxside));
  int ah = int(std::min<int64_t>(int64_t(rows) * ch, termmaxside));
  if (maxw > 0) aw = std::min(aw, maxw);
  if (maxh > 0) ah = std::min(ah, maxh);
  int k = std::min({aw / 320, ah / 240, termmaxmultiple});
  if (k >= 1) {
    p.w = 320 * k, p.h = 240 * k;
  } else {
    int x, y;
    picturerect(aw, ah, x, y, p.w, p.h);
  }
  p.col = int((cols - (int64_t(p.w) + cw - 1) / cw) / 2);
  p.row = int((rows - (int64_t(p.h) + ch - 1) / ch) / 2);
  return p;
}

// Output column x of a picture n wide shows source column x * 320 / n: the source columns in
// order with how many output columns each covers (a run).
static int runs(int n, uint16_t *src, uint16_t *count) {
  int r = -1;
  for (int x = 0, last = -1; x < n; x++) {
    int sx = int(int64_t(x) * 320 / n);
    if (sx != last) src[++r] = uint16_t(sx), count[r] = 0, last = sx;
    count[r]++;
  }
  return r + 1;
}

// A sixel character c repeated n times at o; past it.
static inline char *repeat(char *o, char c, int n) {
  if (n >= 4) {
    *o++ = '!', o = termdigits(o, unsigned(n)), *o++ = c;
  } else {
    while (n--) *o++ = c;
  }
  return o;
}

void sixelencode(sixelstate &st, const frameview &f, std::string &s, pixelplace p, bool clear) {
  if (clear) st.valid = false;
  if (!termopening(s, clear, p.w <= 0 || p.h <= 0)) return;
  s += "\033[", termnumber(s, unsigned(p.row + 1)), s += ';', termnumber(s, unsigned(p.col + 1)), s += 'H';
  s += "\033P0;1;0q\"1;1;", termnumber(s, unsigned(p.w)), s += ';', termnumber(s, unsigned(p.h));
  for (int n = 0; n < 256; n++) {  // the registers that changed, in percent
    if (st.valid && !memcmp(st.sent[n], f.dac[n], 3)) continue;
    memcpy(st.sent[n], f.dac[n], 3);
    s += '#', termnumber(s, unsigned(n)), s += ";2";
    for (int k = 0; k < 3; k++) s += ';', termnumber(s, unsigned((f.dac[n][k] * 100 + 31) / 63));
  }
  st.valid = true;
  uint16_t src[320], count[320];
  int nr = runs(p.w, src, count), start[321];  // and the first output column of each run
  start[0] = 0;
  for (int r = 0; r < nr; r++) start[r + 1] = start[r] + count[r];
  st.bits.assign(size_t(256) * nr, 0);
  st.cols.resize(size_t(256) * nr);
  st.ncols.assign(256, 0);
  st.used.clear();
  uint8_t *bits = st.bits.data();
  uint16_t *cols = st.cols.data(), *ncols = st.ncols.data();
  for (int y0 = 0; y0 < p.h; y0 += 6) {
    const uint8_t *lines[6];  // the band's source rows, each once, with the bits it fills
    uint8_t masks[6];
    int nl = 0;
    for (int i = 0; i < 6 && y0 + i < p.h; i++) {
      const uint8_t *line = f.pixels + (y0 + i) * 200 / p.h * f.pitch;
      if (nl && lines[nl - 1] == line) {
        masks[nl - 1] |= uint8_t(1 << i);
      } else {
        lines[nl] = line, masks[nl++] = uint8_t(1 << i);
      }
    }
    for (int r = 0; r < nr; r++)  // column by column, so each colour's columns come in order
      for (int l = 0; l < nl; l++) {
        int c = lines[l][src[r]];
        uint8_t &b = bits[c * nr + r];
        if (!b) {
          if (!ncols[c]) st.used.push_back(uint16_t(c));
          cols[c * nr + ncols[c]++] = uint16_t(r);
        }
        b |= masks[l];
      }
    // at most a colour select and, per column, a gap and a character, each up to "!65535x"
    size_t at = s.size();
    s.resize(at + st.used.size() * 5 + size_t(nl) * nr * 14 + 1);
    char *o = s.data() + at;
    for (size_t u = 0; u < st.used.size(); u++) {
      int c = st.used[u];
      if (u) *o++ = '$';
      *o++ = '#', o = termdigits(o, unsigned(c));
      char pend = 0;  // the character being repeated, and how often
      int npend = 0, next = 0;
      for (int k = 0; k < ncols[c]; k++) {
        int r = cols[c * nr + k];
        if (int gap = start[r] - start[next]) {
          if (pend != '?') o = repeat(o, pend, npend), pend = '?', npend = 0;
          npend += gap;
        }
        uint8_t &b = bits[c * nr + r];
        char ch = char(63 + b);
        b = 0;
        if (ch != pend) o = repeat(o, pend, npend), pend = ch, npend = 0;
        npend += count[r], next = r + 1;
      }
      o = repeat(o, pend, npend);
      ncols[c] = 0;
    }
    *o++ = '-';
    s.resize(size_t(o - s.data()));
    st.used.clear();
  }
  s += "\033\\\033[?2026l";
}
