// blocks.cpp - the terminal display's half-block frames: each cell an upper half block, its
// foreground the upper pixel and its background the lower, in 24-bit or xterm's 256 colours.
#include <algorithm>

#include "../scale/scale.h"
#include "encode.h"

// The nearest of xterm's 6 x 6 x 6 cube and 24 greys.
static int xterm256(uint32_t c) {
  int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  static const int steps[6] = {0, 95, 135, 175, 215, 255};
  int lr = level(r), lg = level(g), lb = level(b);
  int cr = steps[lr], cg = steps[lg], cb = steps[lb];
  int grey = (r + g + b) / 3;
  int gi = grey > 238 ? 23 : grey < 8 ? 0 : (grey - 8) / 10;
  int gv = 8 + gi * 10;
  auto dist = [&](int x, int y, int z) { return (r - x) * (r - x) + (g - y) * (g - y) + (b - z) * (b - z); };
  if (dist(gv, gv, gv) < dist(cr, cg, cb)) return 232 + gi;
  return 16 + 36 * lr + 6 * lg + lb;
}

static void colour(std::string &s, bool fg, uint32_t c, bool rgb) {
  s += fg ? "38;" : "48;";
  if (rgb) {
    s += "2;";
    termnumber(s, c >> 16 & 255), s += ';', termnumber(s, c >> 8 & 255), s += ';', termnumber(s, c & 255);
  } else {
    s += "5;";
    termnumber(s, unsigned(xterm256(c)));
  }
}

void termgeometry(int width, int height, int &x, int &y, int &w, int &h) {
  // Half-block pixels are about square and the picture's 1.2 times as tall as wide. Where
  // 320 x 200 fits, each pixel is kx cells by ky half cells, ky the nearest to 1.2 kx, the
  // largest that fits; else the frame is averaged down to 4:3, no taller than 200 rows.
  w = h = 0;
  for (int kx = width / 320; kx >= 1 && !w; kx--) {
    int ky = (6 * kx + 2) / 5;
    if (200 * ky <= 2 * height) w = 320 * kx, h = 200 * ky;
  }
  if (!w) {
    w = std::min(width, height * 2 * 4 / 3);
    h = std::min(w * 3 / 4, 200);
  }
  x = (width - w) / 2;
  y = (height - (h + 1) / 2) / 2;
}

// The frame brought to w x h (each target pixel the mean of the source pixels it covers, or
// the one it lies in when the frame is grown), as 0x00RRGGBB.
void termaverage(blockstate &st, const frameview &f, int w, int h, std::vector<uint32_t> &px) {
  auto &xs = st.xs, &ys = st.ys;  // per target column / row: first source one, one past
  if (w != st.lw || h != st.lh) {
    st.lw = w, st.lh = h;
    xs.resize(2 * w), ys.resize(2 * h);
    auto spans = [](std::vector<uint16_t> &v, int n, int src) {
      for (int i = 0; i < n; i++) {
        int a = i * src / n, b = (i + 1) * src / n;
        v[2 * i] = uint16_t(a), v[2 * i + 1] = uint16_t(std::max(b, a + 1));
      }
    };
    spans(xs, w, 320), spans(ys, h, 200);
  }
  uint32_t colours[256];
  palette32(f, colours);
  auto &sums = st.sums;
  sums.assign(size_t(200) * w * 3, 0);
  for (int y = 0; y < 200; y++) {
    const uint8_t *row = f.pixels + y * f.pitch;
    uint32_t *s = sums.data() + size_t(y) * w * 3;
    for (int i = 0; i < w; i++) {
      uint32_t r = 0, g = 0, b = 0;
      for (int x = xs[2 * i]; x < xs[2 * i + 1]; x++) {
        uint32_t c = colours[row[x]];
        r += c >> 16, g += c >> 8 & 255, b += c & 255;
      }
      s[3 * i] = r, s[3 * i + 1] = g, s[3 * i + 2] = b;
    }
  }
  px.resize(size_t(w) * h);
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      uint32_t r = 0, g = 0, b = 0;
      for (int y = ys[2 * j]; y < ys[2 * j + 1]; y++) {
        const uint32_t *s = sums.data() + (size_t(y) * w + i) * 3;
        r += s[0], g += s[1], b += s[2];
      }
      uint32_t n = uint32_t(xs[2 * i + 1] - xs[2 * i]) * (ys[2 * j + 1] - ys[2 * j]);
      px[size_t(j) * w + i] = (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
    }
  }
}

bool termopening(std::string &s, bool clear, bool empty) {
  s.clear();
  s += "\033[?2026h";
  if (clear) s += "\033[0m\033[2J";
  if (empty) s += "\033[?2026l";
  return !empty;
}

// One whole frame for a terminal of width x height cells: a synchronized update, cursor
// moves to each line, colour codes only where they change.
void termencode(blockstate &st, const frameview &f, std::string &s, int width, int height, bool rgb, bool clear) {
  int x0, y0, w, h;
  termgeometry(width, height, x0, y0, w, h);
  if (!termopening(s, clear, w <= 0 || h <= 0)) return;
  std::vector<uint32_t> &px = st.px;
  termaverage(st, f, w, h, px);
  uint32_t fg = ~0u, bg = ~0u;
  for (int cy = 0; cy < (h + 1) / 2; cy++) {
    s += "\033[";
    termnumber(s, unsigned(y0 + cy + 1)), s += ';', termnumber(s, unsigned(x0 + 1)), s += 'H';
    const uint32_t *up = px.data() + size_t(2 * cy) * w;
    const uint32_t *down = 2 * cy + 1 < h ? up + w : nullptr;
    for (int i = 0; i < w; i++) {
      uint32_t f = up[i], b = down ? down[i] : 0;
      if (f != fg || b != bg) {
        s += "\033[";
        if (f != fg) colour(s, true, f, rgb);
        if (f != fg && b != bg) s += ';';
        if (b != bg) colour(s, false, b, rgb);
        s += 'm';
        fg = f, bg = b;
      }
      s += "\xE2\x96\x80";  // U+2580 upper half block
    }
  }
  s += "\033[0m\033[?2026l";
}
