// terminal_bench.cpp - the terminal display's frame encoders: one whole frame of output each,
// half blocks over the cells that cover the same pixels as the sixel and kitty images.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "device/host/host.h"
#include "device/terminal/encode.h"
#include "quelt.h"
#include "texture.h"

static void BM_termencode(benchmark::State &state) {
  builtinframe();
  int w = int(state.range(0)), h = int(state.range(1));
  bool rgb = state.range(2);
  std::string out;
  blockstate st;
  for (auto _ : state) {
    termencode(st, pcframe(), out, w, h, rgb, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
  state.SetLabel(rgb ? "24-bit" : "256 colours");
}

// 80 x 30 and 160 x 60 cells of 8 x 16 pixels: 640 x 480 and 1280 x 960.
BENCHMARK(BM_termencode)
    ->Args({80, 25, 0})
    ->Args({80, 25, 1})
    ->Args({160, 50, 0})
    ->Args({160, 50, 1})
    ->Args({80, 30, 0})
    ->Args({80, 30, 1})
    ->Args({160, 60, 0})
    ->Args({160, 60, 1})
    ->Unit(benchmark::kMicrosecond);

// A steady frame: the registers were sent with the first.
static void BM_sixelencode(benchmark::State &state) {
  builtinframe();
  pixelplace p{0, 0, int(state.range(0)), int(state.range(1))};
  std::string out;
  sixelstate st;
  for (auto _ : state) {
    sixelencode(st, pcframe(), out, p, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_sixelencode)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

static void BM_kittyencode(benchmark::State &state) {
  builtinframe();
  pixelplace p{0, 0, int(state.range(0)), int(state.range(1))};
  std::string out;
  kittystate st;
  for (auto _ : state) {
    kittyencode(st, pcframe(), out, p, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_kittyencode)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);
