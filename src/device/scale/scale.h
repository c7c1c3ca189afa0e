// scale.h - the frame as displays show it: the 4:3 picture rectangle, the DAC's colours
// widened to eight bits, and the sharp scaler.
#pragma once
#include <cstdint>
#include <vector>

#include "../pc/pc.h"

// The 4:3 picture rectangle centred in width x height.
void picturerect(int width, int height, int &x, int &y, int &w, int &h);
// The frame's colours widened to eight bits a component ((v * 255 + 31) / 63), as red, green,
// blue bytes or as 0x00RRGGBB (rgba: the bytes R, G, B, 255 in memory).
void palette24(const frameview &f, uint8_t colours[256][3]);
void palette32(const frameview &f, uint32_t colours[256], bool rgba = false);

// The sharp scaler: for one output row or column, the two source pixels it lies between and
// the weight of the second (0..255); what a display keeps from frame to frame to scale into
// one buffer (each display holds its own).
struct scaletap {
  uint16_t a, b, w;
};
struct scaler {
  bool fast = true;  // the CPU's vector way where it has one, AVX2 or NEON (false: the baseline way alone)
  int width = -1, height = -1, pitch = 0;  // the buffer planned for
  uint32_t *out = nullptr;
  bool rgba = false;
  int x = 0, y = 0, w = 0, h = 0;    // the picture rectangle in it
  std::vector<scaletap> cols, rows;  // the taps of each output column and row
  std::vector<uint16_t> starts;      // the first output column of each source column, and w
  std::vector<int> blends;           // the output columns that blend two
  std::vector<uint16_t> weights;     // for each: 256 - w four times, then w four times
  std::vector<uint32_t> wide;        // two source rows at the final width, 16 spare each
  // The AVX2 way's plan, when it is taken: the blocks of eight output columns from column
  // -shift on (shift: the picture's offset in pixels from an aligned address), for each the
  // first source pixel any of its columns takes, and each column's source pixel past that
  // and its weight.
  int shift = 0;
  bool colblends = false;  // some columns blend two source pixels
  std::vector<uint16_t> firsts;
  std::vector<uint8_t> lanes;   // 16 a block: the eight offsets, then the eight weights
  std::vector<uint16_t> ahead;  // each output row's share of the next source row's making, as a running count
};
// The way sharpscale took for s's plan: "avx2", "sse2" or "plain".
const char *scaleway(const scaler &s);
// The frame sharply scaled into out (width x height pixels, pitch pixels a row), borders
// black. The borders are drawn only when the buffer or its size changed or whole is set
// (the window was exposed); true when they were, false when only the picture rectangle
// (s.x, s.y, s.w, s.h) changed.
bool sharpscale(scaler &s, const frameview &f, uint32_t *out, int pitch, int width, int height, bool rgba = false,
                bool whole = false);

#if defined(__aarch64__) && defined(__linux__)
#define SCALE_NEON 1
// ARM64 Linux: whether the CPU has NEON (as the kernel says), and the picture rectangle of a
// frame drawn with it, the plan made and the colours widened (scale_neon.cpp): sharpscale's
// own way there.
bool hasneon();
void neonpicture(scaler &s, const frameview &f, const uint32_t colours[256], uint32_t *out, int pitch);
#endif
