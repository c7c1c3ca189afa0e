// sixel.cpp - the terminal display's frames at full resolution as sixel images: where the
// picture goes in the terminal's pixels, and each frame in the DAC's 256 colours.
#include <algorithm>
#include <cstring>

#include "../scale/scale.h"
#include "encode.h"

pixelplace pixelgeometry(int cols, int rows, int cw, int ch, int reserve, int maxw, int maxh, int most) {
  pixelplace p{0, 0, 0, 0};
  rows -= reserve;
  if (cols <= 0 || rows <= 0 || cw <= 0 || ch <= 0) return p;
  int aw = int(std::min<int64_t>(int64_t(cols) * cw, termmaxside));
  int ah = int(std::min<int64_t>(int64_t(rows) * ch, termmaxside));
  if (maxw > 0) aw = std::min(aw, maxw);
  if (maxh > 0) ah = std::min(ah, maxh);
  int k = std::min({aw / 320, ah / 240, most > 0 ? most : termmaxmultiple});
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

// Registers by how often their colours are selected (in the frame before, else by how much of
// this one each paints): the commonest get the shortest numbers.
static void numbering(sixelstate &st, const frameview &f) {
  uint32_t seen[256] = {};
  bool before = false;
  for (uint32_t n : st.selected) before = before || n;
  for (int y = 0; y < f.height && !before; y++)
    for (int x = 0; x < f.width; x++) seen[f.pixels[y * f.pitch + x]]++;
  const uint32_t *count = before ? st.selected : seen;
  uint16_t order[256];
  for (int n = 0; n < 256; n++) order[n] = uint16_t(n);
  std::stable_sort(order, order + 256, [&](uint16_t a, uint16_t b) { return count[a] > count[b]; });
  for (int n = 0; n < 256; n++) st.reg[order[n]] = uint8_t(n);
}

void sixelencode(sixelstate &st, const frameview &f, std::string &s, pixelplace p, bool clear) {
  if (clear) st.valid = false;
  if (!termopening(s, clear, p.w <= 0 || p.h <= 0)) return;
  s += "\033[", termnumber(s, unsigned(p.row + 1)), s += ';', termnumber(s, unsigned(p.col + 1)), s += 'H';
  s += "\033P0;1;0q\"1;1;", termnumber(s, unsigned(p.w)), s += ';', termnumber(s, unsigned(p.h));
  if (!st.valid) numbering(st, f);
  memset(st.selected, 0, sizeof st.selected);
  for (int n = 0; n < 256; n++) {  // the registers that changed, in percent
    if (st.valid && !memcmp(st.sent[n], f.dac[n], 3)) continue;
    memcpy(st.sent[n], f.dac[n], 3);
    s += '#', termnumber(s, st.reg[n]), s += ";2";
    for (int k = 0; k < 3; k++) s += ';', termnumber(s, unsigned((f.dac[n][k] * 100 + 31) / 63));
  }
  st.valid = true;
  uint16_t src[320], count[320];
  int nr = runs(p.w, src, count);
  // Each band in layers, one line each: per column, the first layer paints one of its colours
  // on all six rows, the others each paint one more colour on its own rows over it. A layer
  // keeps its colour from column to column where it can, so that a line changes colour seldom.
  int16_t layer[6][320];  // per layer and column: the colour (-1: none) and its rows
  uint8_t rowsof[6][320];
  for (int y0 = 0; y0 < p.h; y0 += 6) {
    const uint8_t *lines[6];  // the band's source rows, each once, with the rows it fills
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
    uint8_t full = uint8_t((1 << std::min(6, p.h - y0)) - 1);
    int16_t now[6] = {-1, -1, -1, -1, -1, -1};  // each layer's colour so far
    int nlayers = 1;
    for (int r = 0; r < nr; r++) {
      int16_t c[6];  // the column's colours, each once, and their rows
      uint8_t m[6];
      int nc = 0;
      for (int l = 0; l < nl; l++) {
        int16_t v = lines[l][src[r]];
        int k = 0;
        while (k < nc && c[k] != v) k++;
        if (k == nc) c[nc] = v, m[nc++] = 0;
        m[k] |= masks[l];
      }
      bool taken[6] = {};
      int16_t put[6] = {-1, -1, -1, -1, -1, -1};
      uint8_t bits[6] = {};
      for (int k = 0; k < nc; k++)  // a layer whose colour goes on keeps it
        for (int j = 0; j < 6; j++)
          if (!taken[j] && now[j] == c[k]) {
            taken[j] = true, put[j] = c[k], bits[j] = m[k], c[k] = -1;
            break;
          }
      for (int k = 0, j = 0; k < nc; k++) {
        if (c[k] < 0) continue;
        while (taken[j]) j++;
        taken[j] = true, put[j] = c[k], bits[j] = m[k];
      }
      uint8_t later = 0;  // each layer may paint the rows the ones after it paint over
      for (int j = 5; j >= 0; j--)
        if (put[j] >= 0) bits[j] |= later, later |= bits[j];
      if (put[0] >= 0) bits[0] = full;
      for (int j = 0; j < 6; j++) {
        layer[j][r] = put[j], rowsof[j][r] = bits[j];
        if (put[j] >= 0) now[j] = put[j], nlayers = std::max(nlayers, j + 1);
      }
    }
    // at most, per layer and column, a colour select and a character, each up to "!65535x"
    size_t at = s.size();
    s.resize(at + size_t(nlayers) * (nr * 12 + 1) + 1);
    char *o = s.data() + at;
    for (int j = 0; j < nlayers; j++) {
      if (j) *o++ = '$';
      int16_t colour = -1;
      char pend = 0;  // the character being repeated, and how often
      int npend = 0;
      for (int r = 0; r < nr; r++) {
        char ch = '?';
        if (layer[j][r] >= 0) {
          if (layer[j][r] != colour) {
            o = repeat(o, pend, npend), pend = 0, npend = 0;
            colour = layer[j][r];
            *o++ = '#', o = termdigits(o, st.reg[colour]);
            st.selected[colour]++;
          }
          ch = char(63 + rowsof[j][r]);
        }
        if (ch != pend) o = repeat(o, pend, npend), pend = ch, npend = 0;
        npend += count[r];
      }
      if (pend != '?') o = repeat(o, pend, npend);
    }
    *o++ = '-';
    s.resize(size_t(o - s.data()));
  }
  s += "\033\\\033[?2026l";
}
