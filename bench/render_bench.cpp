// render_bench.cpp - one drawframe, over a whole cycle of frame states, against the plain map
// and against the floor of any renderer: a frame's 64,000 texel loads at indices worked out
// before. Each iteration is one frame: the time column is microseconds a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/host/host.h"
#include "quelt.h"
#include "reference.h"
#include "texture.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

// The loads alone, each pixel's texel index read from at[]: stored byte by byte (bytes), or
// (where the CPU has SSE4.1) put 16 at a time into a register stored whole (the limit).
static void bytes(const uint8_t *tex) {
  for (int n = 0; n < 64000; n++) screen[n] = tex[at[n]];
}

#if defined(__x86_64__)
__attribute__((target("sse4.1"))) static void sixteens(const uint8_t *tex) {
  for (int n = 0; n < 64000; n += 16) {
    const uint16_t *w = at + n;
    __m128i r = _mm_setzero_si128();
#define LANE(k) r = _mm_insert_epi8(r, tex[w[k]], k);
    LANE(0)
    LANE(1)
    LANE(2)
    LANE(3)
    LANE(4)
    LANE(5)
    LANE(6)
    LANE(7)
    LANE(8)
    LANE(9)
    LANE(10)
    LANE(11)
    LANE(12)
    LANE(13)
    LANE(14)
    LANE(15)
#undef LANE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(screen + n), r);
  }
}
#endif

static void BM_gatherlimit(benchmark::State &state) {
  prepare();
  const uint8_t *tex = reinterpret_cast<const uint8_t *>(texture);
  bool whole = state.range(0);
#if defined(__x86_64__)
  if (whole && !__builtin_cpu_supports("sse4.1")) state.SkipWithError("no SSE4.1");
#else
  if (whole) state.SkipWithError("x86-64 only");
#endif
  for (auto _ : state) {
#if defined(__x86_64__)
    if (whole) sixteens(tex);
    else
#endif
      bytes(tex);
    benchmark::DoNotOptimize(screen);
    benchmark::ClobberMemory();
  }
  state.SetLabel(whole ? "16 bytes a store" : "byte stores");
  state.SetItemsProcessed(state.iterations() * 64000);
}

BENCHMARK(BM_drawframe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plainmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gatherlimit)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
