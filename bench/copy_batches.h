#pragma once
// Copies timed in batches: Google Benchmark reads the clock around whole runs
// of iterations, and each iteration is a batch of copies of about 64 KiB, so
// neither a clock reading nor the library's per-iteration bookkeeping lands
// on every small copy.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "fastcopy/copy_variants.h"

enum class Walk { kFixed, kCyclic };

inline constexpr uint64_t kBatchBytes = 64 * 1024;

inline uint64_t CopiesPerBatch(uint64_t blockBytes) {
  return blockBytes >= kBatchBytes ? 1 : kBatchBytes / blockBytes;
}

// The volatile read hides which routine runs, so that the compiler cannot
// expand memcpy in place or drop a copy whose result looks unused.
inline CopyRoutine Opaque(CopyRoutine routine) {
  volatile CopyRoutine opaque = routine;
  return opaque;
}

// Fixed: every copy uses the two starts. Cyclic: both positions move on by
// one block and go back to the starts when the next block would run past
// bufferBytes, as the benchmark program's buffer mode does; the walk carries
// on from one batch to the next.
template <Walk kWalk>
void TimeCopyBatches(benchmark::State& state, CopyRoutine routine, uint8_t* destination,
                     const uint8_t* source, uint64_t bufferBytes, uint64_t blockBytes) {
  const CopyRoutine copy = Opaque(routine);
  const uint64_t copies = CopiesPerBatch(blockBytes);
  const uint64_t lastPosition = bufferBytes - blockBytes;
  uint64_t position = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < copies; ++i) {
      void* result = copy(destination + position, source + position, blockBytes);
      benchmark::DoNotOptimize(result);
      if constexpr (kWalk == Walk::kCyclic) {
        position += blockBytes;
        if (position > lastPosition) position = 0;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copies * blockBytes));
  // Every thread of a threaded run has the same batch: averaged, not summed.
  state.counters["copies_per_batch"] =
      benchmark::Counter(static_cast<double>(copies), benchmark::Counter::kAvgThreads);
}
