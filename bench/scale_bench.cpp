// scale_bench.cpp - the window's sharp scaler for one frame at full-screen sizes, against the
// tests' reference (each pixel worked out on its own) and against the floor: filling the
// picture's rectangle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "device/host/host.h"
#include "device/scale/scale.h"
#include "quelt.h"
#include "scalereference.h"
#include "texture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static void BM_sharpscale(benchmark::State &state) {
  builtinframe();
  int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint32_t> out(size_t(w) * h);
  scaler s;
  sharpscale(s, pcframe(), out.data(), w, w, h);  // the borders, once
  for (auto _ : state) {
    sharpscale(s, pcframe(), out.data(), w, w, h);
    benchmark::ClobberMemory();
  }
}

static void BM_referencescale(benchmark::State &state) {
  builtinframe();
  int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint32_t> out(size_t(w) * h);
  for (auto _ : state) {
    referencescale(out.data(), w, w, h, false);
    benchmark::ClobberMemory();
  }
}

// Every pixel of the picture's rectangle stored once, past the caches where SSE2 is there.
static void BM_fillfloor(benchmark::State &state) {
  int w = int(state.range(0)), h = int(state.range(1)), x, y, pw, ph;
  picturerect(w, h, x, y, pw, ph);
  std::vector<uint32_t> out(size_t(w) * h + 4);
  uint32_t *base = out.data() + ((16 - (reinterpret_cast<uintptr_t>(out.data()) & 15)) & 15) / 4;
  for (auto _ : state) {
    for (int r = 0; r < ph; r++) {
      uint32_t *line = base + size_t(y + r) * w + x;
#if defined(__SSE2__)
      int n = 0;
      for (; n < pw && (reinterpret_cast<uintptr_t>(line + n) & 15); n++) line[n] = uint32_t(r);
      __m128i v = _mm_set1_epi32(r);
      for (; n + 4 <= pw; n += 4) _mm_stream_si128(reinterpret_cast<__m128i *>(line + n), v);
      for (; n < pw; n++) line[n] = uint32_t(r);
#else
      std::fill(line, line + pw, uint32_t(r));
#endif
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
    benchmark::ClobberMemory();
  }
}

// the window's sizes on those screens (its largest 4:3 within three quarters), then full screen
#define SIZES              \
  ->Args({960, 720})       \
      ->Args({1080, 810})  \
      ->Args({1440, 1080}) \
      ->Args({2160, 1620}) \
      ->Args({1280, 1024}) \
      ->Args({1920, 1080}) \
      ->Args({2560, 1440}) \
      ->Args({3840, 2160}) \
      ->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_sharpscale) SIZES;
BENCHMARK(BM_referencescale) SIZES;
BENCHMARK(BM_fillfloor) SIZES;
