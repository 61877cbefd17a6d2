// memcpy and FastCopy timed the way the benchmark program times them, through
// its own CopyWindow (a processor-time reading after every copy, the same
// modes, 256 MiB buffers allocated as the program allocates them), beside
// the same copies on the same buffers timed in batches; and the cost of one
// reading of that clock.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "bench/bench_groups.h"
#include "bench/copy_batches.h"
#include "bench/shuffled_registry.h"
#include "driver/copy_window.h"
#include "driver/test_table.h"
#include "fastcopy/fast_copy.h"

namespace {

struct ProgramMode {
  const char* name;
  AccessMode mode;  // for both reads and writes
  Walk walk;
};

const ProgramMode kProgramModes[] = {
    {"fixed", AccessMode::Fixed, Walk::kFixed},
    {"cyclic", AccessMode::Buffer, Walk::kCyclic},
};

struct ProgramRoutine {
  const char* name;
  CopyRoutine routine;
};

const ProgramRoutine kProgramRoutines[] = {{"memcpy", std::memcpy}, {"FastCopy", FastCopy}};

// A window shorter than the program's 2.0 s, without a second window length
// in the driver: CopyWindow runs on a clock that counts `gClockScale` ticks
// for every tick of std::clock, so it ends after 2.0 / gClockScale seconds.
// The reading costs what std::clock costs, plus one multiplication.
clock_t gClockScale = 1;
clock_t ScaledClock() {
  const clock_t now = std::clock();
  return now == static_cast<clock_t>(-1) ? now : now * gClockScale;
}

// Allocated with new[] and written once before any timing, as the program
// does, so that both sit where the program's buffers sit relative to a page
// and no timed copy pays for a page fault.
CopyBuffers ProgramBuffers() {
  static CopyBuffers buffers = [] {
    uint8_t* source = new (std::nothrow) uint8_t[kCopyBufferSize];
    uint8_t* destination = new (std::nothrow) uint8_t[kCopyBufferSize];
    if (source == nullptr || destination == nullptr) {
      std::fprintf(stderr, " Could not allocate the program's two buffers\n");
      std::exit(1);
    }
    std::memset(source, 0x5A, kCopyBufferSize);
    std::memset(destination, 0xA5, kCopyBufferSize);
    return CopyBuffers{source, destination, source + kCopyBufferSize,
                       destination + kCopyBufferSize};
  }();
  return buffers;
}

void TimeProgramWindow(benchmark::State& state, ProgramRoutine routine, ProgramMode mode) {
  const CopyBuffers buffers = ProgramBuffers();
  TestRecord record{};
  record.size = static_cast<uint64_t>(state.range(0));
  uint64_t count = 0;
  float seconds = 0;
  for (auto _ : state) {
    if (!CopyWindow(record, routine.routine, count, seconds, buffers, mode.mode, mode.mode,
                    ScaledClock)) {
      state.SkipWithError("the processor-time clock is not available");
      return;
    }
    state.SetIterationTime(static_cast<double>(seconds) / static_cast<double>(gClockScale));
  }
  // One window per iteration: the rate is the program's own, count x size
  // over the window's processor seconds.
  state.SetBytesProcessed(static_cast<int64_t>(count * record.size));
  state.counters["copies"] = static_cast<double>(count);
}

void TimeBatched(benchmark::State& state, ProgramRoutine routine, ProgramMode mode) {
  const CopyBuffers buffers = ProgramBuffers();
  const uint64_t block = static_cast<uint64_t>(state.range(0));
  if (mode.walk == Walk::kFixed) {
    TimeCopyBatches<Walk::kFixed>(state, routine.routine, buffers.destinationStart,
                                  buffers.sourceStart, kCopyBufferSize, block);
  } else {
    TimeCopyBatches<Walk::kCyclic>(state, routine.routine, buffers.destinationStart,
                                   buffers.sourceStart, kCopyBufferSize, block);
  }
}

void TimeClockReading(benchmark::State& state) {
  for (auto _ : state) {
    clock_t now = std::clock();
    benchmark::DoNotOptimize(now);
  }
}

}  // namespace

void RegisterProgramWindowBenchmarks(double windowSeconds) {
  gClockScale = static_cast<clock_t>(std::lround(kWindowSeconds / windowSeconds));
  if (gClockScale < 1) gClockScale = 1;
  benchmark::AddCustomContext("program_window_seconds",
                              std::to_string(kWindowSeconds / static_cast<double>(gClockScale)));
  for (const ProgramRoutine& routine : kProgramRoutines) {
    for (const ProgramMode& mode : kProgramModes) {
      const std::string suffix = std::string(routine.name) + "/" + mode.name;
      for (int64_t size = 32; size <= (16 << 20); size *= 2) {
        DeferRegistration([routine, mode, suffix, size] {
          benchmark::RegisterBenchmark(("program/" + suffix).c_str(),
                                       [routine, mode](benchmark::State& state) {
                                         TimeProgramWindow(state, routine, mode);
                                       })
              ->ArgName("bytes")
              ->Arg(size)
              ->Iterations(1)
              ->UseManualTime();
        });
        DeferRegistration([routine, mode, suffix, size] {
          benchmark::RegisterBenchmark(
              ("batched/" + suffix).c_str(),
              [routine, mode](benchmark::State& state) { TimeBatched(state, routine, mode); })
              ->ArgName("bytes")
              ->Arg(size);
        });
      }
    }
  }
  DeferRegistration([] { benchmark::RegisterBenchmark("clock/std_clock", TimeClockReading); });
}
