// program_bench.cpp - the whole program, run as a user runs it: headless, and recording.
#include <benchmark/benchmark.h>

#include <chrono>

#include "run.h"

// One run of the program drawing frames frames; the time is per frame.
static void runprogram(benchmark::State &state, const char *record) {
  long frames = state.range(0);
  folder dir;
  std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=" + std::to_string(frames)};
  if (record) env.push_back(std::string("QUELT_RECORD=") + record);
  double us = 0;  // wall time of the runs
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = run(QUELT_BIN, dir, env);
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 0) state.SkipWithError(r.err.c_str());
  }
  if (frames) state.counters["frame_us"] = us / double(state.iterations() * frames);  // start-up included
  state.counters["fps"] = benchmark::Counter(double(state.iterations() * frames), benchmark::Counter::kIsRate);
}

static void BM_program(benchmark::State &state) { runprogram(state, nullptr); }
static void BM_program_gif(benchmark::State &state) { runprogram(state, "run.gif"); }
static void BM_program_pngs(benchmark::State &state) { runprogram(state, "f%05d.png"); }

BENCHMARK(BM_program)->Arg(0)->Arg(3000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_program_gif)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_program_pngs)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
