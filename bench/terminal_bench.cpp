// terminal_bench.cpp - the terminal display's frame encoder: one whole frame of output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "device/machine.h"
#include "device/termcode.h"
#include "quelt.h"
#include "texture.h"

static void BM_termencode(benchmark::State &state) {
  builtinframe();
  int w = int(state.range(0)), h = int(state.range(1));
  bool rgb = state.range(2);
  std::string out;
  termstate st;
  for (auto _ : state) {
    termencode(st, out, w, h, rgb, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
  state.SetLabel(rgb ? "24-bit" : "256 colours");
}

BENCHMARK(BM_termencode)->Args({80, 25, 0})->Args({80, 25, 1})->Args({160, 50, 0})->Args({160, 50, 1})
    ->Unit(benchmark::kMicrosecond);
