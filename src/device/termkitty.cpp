// termkitty.cpp - the terminal display's frames at full resolution in the kitty graphics
// protocol: RGB pixels, zlib-compressed when that is smaller, one image replaced in place.
#include <zlib.h>

#include <cstring>

#include "machine.h"
#include "termcode.h"

const char kittyfree[] = "\033_Ga=d,d=I,i=1,q=2\033\\";

// n bytes as base64 after s.
static void base64(std::string &s, const uint8_t *p, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = s.size();
  s.resize(at + (n + 2) / 3 * 4);
  char *o = s.data() + at;
  size_t k = 0;
  for (; k + 3 <= n; k += 3, o += 4) {
    uint32_t v = uint32_t(p[k]) << 16 | p[k + 1] << 8 | p[k + 2];
    o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63], o[2] = digits[v >> 6 & 63], o[3] = digits[v & 63];
  }
  if (k < n) {
    uint32_t v = uint32_t(p[k]) << 16 | (k + 1 < n ? p[k + 1] << 8 : 0);
    o[0] = digits[v >> 18], o[1] = digits[v >> 12 & 63];
    o[2] = k + 1 < n ? digits[v >> 6 & 63] : '=', o[3] = '=';
  }
}

void kittyencode(termstate &st, std::string &s, pixelplace p, bool clear) {
  s.clear();
  s += "\033[?2026h";
  if (clear) s += "\033[0m\033[2J";
  if (p.w <= 0 || p.h <= 0) {
    s += "\033[?2026l";
    return;
  }
  uint8_t colours[256][3];
  palette24(colours);
  size_t pitch = size_t(p.w) * 3;
  st.rgb.resize(pitch * p.h);
  uint8_t *o = st.rgb.data();
  for (int y = 0, last = -1; y < p.h; y++, o += pitch) {
    int sy = y * 200 / p.h;
    if (sy == last) {  // the same source row again
      memcpy(o, o - pitch, pitch);
      continue;
    }
    last = sy;
    const uint8_t *line = screen + sy * 320;
    for (int x = 0; x < p.w; x++) memcpy(o + 3 * x, colours[line[int64_t(x) * 320 / p.w]], 3);
  }
  uLongf packed = compressBound(uLong(st.rgb.size()));
  st.packed.resize(packed);
  bool z = compress2(st.packed.data(), &packed, st.rgb.data(), uLong(st.rgb.size()), 1) == Z_OK &&
           packed < st.rgb.size();
  const uint8_t *data = z ? st.packed.data() : st.rgb.data();
  size_t n = z ? packed : st.rgb.size();
  s += "\033[", termnumber(s, unsigned(p.row + 1)), s += ';', termnumber(s, unsigned(p.col + 1)), s += 'H';
  // in chunks of 4096 base64 digits: the first says what the image is, m=1 while more follow
  const size_t chunk = 3072;
  for (size_t at = 0; at < n || at == 0; at += chunk) {
    size_t len = std::min(chunk, n - at);
    s += "\033_G";
    if (at == 0) {
      s += "a=T,f=24,s=", termnumber(s, unsigned(p.w)), s += ",v=", termnumber(s, unsigned(p.h));
      s += z ? ",o=z" : "", s += ",i=1,p=1,q=2,C=1,";
    }
    s += at + len < n ? "m=1;" : "m=0;";
    base64(s, data + at, len);
    s += "\033\\";
    if (n == 0) break;
  }
  s += "\033[?2026l";
}
