// terminal_bench.cpp - the terminal display's frame encoder: one whole frame of output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "device/machine.h"
#include "device/termcode.h"
#include "quelt.h"
#include "texture.h"

// A frame of the built-in picture with its colours, as the demo would have drawn it.
static void frame() {
  static bool done;
  if (done) return;
  done = true;
  devuse(&nullhost, -1);
  static int8_t texture[16384];
  builtintexture(texture);
  for (int n = 0; n < 256; n++)
    for (int k = 0; k < 3; k++) vm.dac[n][k] = uint8_t(builtin[54 + 4 * n + 2 - k] >> 2);
  image = texture;
  maketables();
  framestart();
  for (int n = 0; n < 40; n++) framestep();
  drawframe();
}

static void BM_termencode(benchmark::State &state) {
  frame();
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
