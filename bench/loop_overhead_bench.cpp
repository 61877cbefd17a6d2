// What one iteration of the library's timing loop costs here. Debian builds
// Google Benchmark as DEBUG, and the library says so in every run; but the
// loop `for (auto _ : state)` is the header's inline iterator, compiled with
// this program's flags, and the library's own code runs once per run of
// iterations, not once per iteration. The benchmark times an empty library
// loop and, in the same process, a hand-written loop of the same count under
// one pair of clock readings: the difference is what the library adds to
// each iteration, which for the lab is each batch of copies.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/bench_groups.h"
#include "bench/shuffled_registry.h"

namespace {

void TimeLibraryLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
  const uint64_t count = static_cast<uint64_t>(state.iterations());
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count; ++i) benchmark::ClobberMemory();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["hand_loop_ns"] = elapsed.count() / static_cast<double>(count);
}

}  // namespace

void RegisterLoopOverheadBenchmarks() {
  DeferRegistration([] { benchmark::RegisterBenchmark("overhead/library_loop", TimeLibraryLoop); });
}
