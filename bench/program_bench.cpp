// program_bench.cpp - the whole program, run as a user runs it: headless, and recording.
#include <benchmark/benchmark.h>

#include "run.h"

// One run of the program drawing frames frames; the time is per frame.
static void runprogram(benchmark::State &state, const char *record) {
  long frames = state.range(0);
  folder dir;
  std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=" + std::to_string(frames)};
  if (record) env.push_back(std::string("QUELT_RECORD=") + record);
  for (auto _ : state) {
    auto r = run(QUELT_BIN, dir, env);
    if (r.status != 0) state.SkipWithError(r.err.c_str());
  }
  state.counters["frame_us"] = benchmark::Counter(double(state.iterations() * frames) * 1e-6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["fps"] = benchmark::Counter(double(state.iterations() * frames), benchmark::Counter::kIsRate);
}

static void BM_program(benchmark::State &state) { runprogram(state, nullptr); }
static void BM_program_gif(benchmark::State &state) { runprogram(state, "run.gif"); }
static void BM_program_pngs(benchmark::State &state) { runprogram(state, "f%05d.png"); }

BENCHMARK(BM_program)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_program_gif)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_program_pngs)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
