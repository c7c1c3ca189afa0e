// render_bench.cpp - one drawframe, over a whole cycle of frame states, against the plain map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/machine.h"
#include "quelt.h"
#include "reference.h"

static int8_t texture[16384];
static uint8_t plain[64000];

// A machine with the tables built and the built-in picture as the texture.
static void prepare() {
  static bool done;
  if (done) return;
  done = true;
  devuse(&nullhost, -1);
  devreset();
  for (int v = 0; v < 64; v++) memcpy(texture + v * 256, builtin + 1078 + (63 - v) * 256, 256);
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
  state.counters["frame_us"] = benchmark::Counter(state.iterations() * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
  state.counters["frame_us"] = benchmark::Counter(state.iterations() * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_drawframe);
BENCHMARK(BM_plainmap);
BENCHMARK_MAIN();
