// Google Benchmark program for the copy routines: memcpy, FastCopy and each
// variant of FastCopy, over the benchmark program's 20 block sizes, with the
// same block reused by every copy (fixed) or the two buffers walked block by
// block (cyclic).
//
//   copy_bench --benchmark_format=json --benchmark_min_time=0.2
//   copy_bench --benchmark_filter='^(memcpy|FastCopy)/'

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_buffers.h"
#include "bench/copy_subjects.h"
#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"

namespace {

enum class Walk { kFixed, kCyclic };

// Each benchmark iteration is a batch of copies of about this many bytes,
// at least one copy. Google Benchmark reads the clock only around a whole
// run of iterations; batching small copies keeps the per-iteration
// bookkeeping of the library out of the per-copy cost as well.
constexpr uint64_t kBatchBytes = 64 * 1024;

constexpr int64_t kSmallestBlock = 32;
constexpr int64_t kLargestBlock = int64_t{16} << 20;

uint64_t CopiesPerBatch(uint64_t blockBytes) {
  return blockBytes >= kBatchBytes ? 1 : kBatchBytes / blockBytes;
}

template <Walk kWalk>
void TimeCopies(benchmark::State& state, CopySubject subject) {
  if (subject.unavailableReason != nullptr) {
    state.SkipWithError(subject.unavailableReason);
    return;
  }
  const uint64_t blockBytes = static_cast<uint64_t>(state.range(0));
  const uint64_t sourceOffset = static_cast<uint64_t>(state.range(1));
  const BenchBuffers& buffers = SharedBenchBuffers();
  uint8_t* const destination = buffers.destination;
  const uint8_t* const source = buffers.source + sourceOffset;

  // The volatile read hides which routine runs, so that the compiler cannot
  // expand memcpy in place or drop a copy whose result looks unused.
  volatile CopyRoutine opaqueRoutine = subject.routine;
  const CopyRoutine copy = opaqueRoutine;

  const uint64_t copies = CopiesPerBatch(blockBytes);
  // A cyclic position moves on by one block and goes back to the start when
  // the next block would run past the end, as the benchmark program's buffer
  // mode does; the walk carries on from one batch to the next.
  const uint64_t lastPosition = kBenchBufferBytes - blockBytes;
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
  state.counters["copies_per_batch"] = static_cast<double>(copies);
}

void RegisterCopyBenchmarks() {
  CopySubject subjects[kCopySubjectCount];
  ListCopySubjects(subjects);
  const std::vector<int64_t> blockSizes = benchmark::CreateRange(kSmallestBlock, kLargestBlock, 2);
  // 0: source and destination both page-aligned, as they are relative to each
  // other in the benchmark program; 1: a source one byte off.
  const std::vector<int64_t> sourceOffsets = {0, 1};
  for (const CopySubject& subject : subjects) {
    const std::string name = subject.name;
    benchmark::RegisterBenchmark((name + "/fixed").c_str(),
                                 [subject](benchmark::State& state) {
                                   TimeCopies<Walk::kFixed>(state, subject);
                                 })
        ->ArgsProduct({blockSizes, sourceOffsets})
        ->ArgNames({"bytes", "src_offset"});
    benchmark::RegisterBenchmark((name + "/cyclic").c_str(),
                                 [subject](benchmark::State& state) {
                                   TimeCopies<Walk::kCyclic>(state, subject);
                                 })
        ->ArgsProduct({blockSizes, sourceOffsets})
        ->ArgNames({"bytes", "src_offset"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first FastCopy call chooses the variant and computes the non-temporal
  // threshold that the variants read; make it here, outside every timing.
  uint8_t from[64] = {};
  uint8_t to[64];
  FastCopy(to, from, sizeof to);
  benchmark::DoNotOptimize(to);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("fastcopy_variant", SelectedVariantName());
  benchmark::AddCustomContext("copy_cache_limit_bytes", std::to_string(CopyCacheLimitValue));
  RegisterCopyBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseBenchBuffers();
  return 0;
}
