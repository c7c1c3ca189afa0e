// colours.h - what a colour of the VGA's DAC must become on a screen or in a file: each 6-bit
// component (0..63) widened to 8 bits (0..255), to the nearest step, 0 to 0 and 63 to 255.
#pragma once
#include <cstdint>
#include <set>
#include <string>

constexpr uint8_t widen(int v) { return uint8_t((v * 255 + 31) / 63); }

// A DAC entry (red, green, blue) as 0x00RRGGBB.
constexpr uint32_t widenrgb(const uint8_t c[3]) {
  return uint32_t(widen(c[0])) << 16 | uint32_t(widen(c[1])) << 8 | widen(c[2]);
}

// The colours of a BMP's table of 256 entries (blue, green, red, 0 each, after its 54 bytes of
// headers), widened, as a screen shows them.
inline std::set<uint32_t> widenedtable(const std::string &bmp) {
  std::set<uint32_t> set;
  for (int k = 0; k < 256; k++) {
    uint32_t c = 0;
    for (int j = 2; j >= 0; j--) c = c << 8 | widen(uint8_t(bmp[54 + 4 * k + j]) / 4);
    set.insert(c);
  }
  return set;
}
