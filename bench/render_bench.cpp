// render_bench.cpp - one drawframe, over a whole cycle of frame states, against the plain map
// and against the floors of any renderer: a frame's 64,000 texel loads alone on drawframe's
// access pattern, and its 64,000 bytes stored alone. Each iteration is one frame: the time
// column is microseconds a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/host/host.h"
#include "quelt.h"
#include "reference.h"
#include "texture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static int8_t texture[16384];
static uint8_t plain[64000];
static uint16_t at[64000];  // texel index of every pixel of one frame

// A machine with the tables built and the built-in picture as the texture.
static void prepare() {
  static bool done;
  if (done) return;
  done = true;
  devuse(&nullhost, -1);
  devreset();
  builtintexture(texture);
  image = texture;
  maketables();
  framestart();
  // bit-exact first: the race means nothing otherwise
  for (int n = 0; n < 256; n++) {
    framestep();
    drawframe();
    referenceframe(plain, texture);
    if (memcmp(plain, screen, sizeof plain)) {
      fprintf(stderr, "drawframe differs from the plain map at frame %d\n", n + 1);
      exit(1);
    }
  }
  // the indices of frame 100: a texture whose texels are their own index, in two halves
  static int8_t lo[16384], hi[16384];
  for (int n = 0; n < 16384; n++) lo[n] = int8_t(n), hi[n] = int8_t(n >> 8);
  static uint8_t l[64000], h[64000];
  for (int n = 0; n < 100; n++) framestep();
  referenceframe(l, lo), referenceframe(h, hi);
  for (int n = 0; n < 64000; n++) at[n] = uint16_t(h[n] << 8 | l[n]);
}

static void BM_drawframe(benchmark::State &state) {
  prepare();
  for (auto _ : state) {
    framestep();  // every frame state of the cycle in turn
    drawframe();
    benchmark::DoNotOptimize(screen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}

static void BM_plainmap(benchmark::State &state) {
  prepare();
  for (auto _ : state) {
    framestep();
    referenceframe(screen, texture);
    benchmark::DoNotOptimize(screen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}

// The floors of any renderer, on drawframe's own access pattern (frame 100's): each pixel's
// texel is a row's start in a torus (the texture twice across, twice down) plus its column's
// offset, eight rows sharing each column's offset, as render.cpp reads them; the loads alone,
// summed so that nothing is stored, and the screen's stores alone, 16 bytes each in the same
// order.
alignas(64) static uint8_t torus[128 * 512];
static uint32_t rowat[200];  // each row's start in torus
static uint16_t colat[320];  // each column's offset from it

// A pixel's texel is its row's start texel plus a term of its column alone (mod 256 across,
// mod 64 down): the terms found from frame 100's indices, and checked at every pixel.
static void accesspattern() {
  for (int v = 0; v < 128; v++)
    for (int u = 0; u < 512; u++) torus[v * 512 + u] = uint8_t(texture[(v & 63) * 256 + (u & 255)]);
  for (int r = 0; r < 200; r++) rowat[r] = (at[r * 320] >> 8) * 512u + (at[r * 320] & 255);
  for (int n = 0; n < 320; n++)
    colat[n] = uint16_t((((at[n] >> 8) - (at[0] >> 8)) & 63) * 512 + ((at[n] - at[0]) & 255));
  for (int k = 0; k < 64000; k++)
    if (torus[rowat[k / 320] + colat[k % 320]] != uint8_t(texture[at[k]])) {
      fprintf(stderr, "frame 100's texels are not a row's start plus a column's offset at pixel %d\n", k);
      exit(1);
    }
}

static void BM_loadfloor(benchmark::State &state) {
  prepare();
  accesspattern();
  for (auto _ : state) {
    uint32_t s0 = 0, s1 = 0;  // few enough to stay in registers with the eight rows' pointers
    for (int r = 0; r < 200; r += 8) {
      const uint8_t *b0 = torus + rowat[r], *b1 = torus + rowat[r + 1], *b2 = torus + rowat[r + 2];
      const uint8_t *b3 = torus + rowat[r + 3], *b4 = torus + rowat[r + 4], *b5 = torus + rowat[r + 5];
      const uint8_t *b6 = torus + rowat[r + 6], *b7 = torus + rowat[r + 7];
      for (int n = 0; n < 320; n++) {
        unsigned w = colat[n];
        s0 += (b0[w] + b1[w]) + (b2[w] + b3[w]), s1 += (b4[w] + b5[w]) + (b6[w] + b7[w]);
      }
    }
    benchmark::DoNotOptimize(s0 + s1);
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}

static void BM_storefloor(benchmark::State &state) {
  prepare();
  uint8_t value = 0;
  for (auto _ : state) {
    value++;
#if defined(__SSE2__)
    __m128i v = _mm_set1_epi8(char(value));
    for (int r = 0; r < 200; r += 8)
      for (int n = 0; n < 320; n += 16)
        for (int j = 0; j < 8; j++) _mm_storeu_si128(reinterpret_cast<__m128i *>(screen + (r + j) * 320 + n), v);
#else
    memset(screen, value, sizeof plain);
#endif
    benchmark::DoNotOptimize(screen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}

BENCHMARK(BM_drawframe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plainmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_loadfloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_storefloor)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
