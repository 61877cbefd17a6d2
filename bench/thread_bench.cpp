// Aggregate copy bandwidth of 1, 2, 4, ... threads, each walking its own pair
// of buffers block by block, in real time.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_groups.h"
#include "bench/copy_batches.h"
#include "bench/copy_subjects.h"
#include "bench/shuffled_registry.h"

namespace {

const int64_t kThreadBlocks[] = {64 * 1024, 1 << 20, 16 << 20};
const char* const kThreadRoutines[] = {"memcpy", "FastCopy", "stream256"};

// Each buffer holds eight of the largest blocks, so that even the 16 MiB
// walk leaves the caches, unless the total for all threads would pass the
// cap (a 2-core host with 24 GiB must fit, and so must a big host).
constexpr uint64_t kPreferredBufferBytes = uint64_t{128} << 20;
constexpr uint64_t kSmallestBufferBytes = uint64_t{32} << 20;
constexpr uint64_t kTotalBufferCap = uint64_t{4} << 30;

struct ThreadBuffers {
  uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
};

uint64_t gBufferBytes = 0;
std::vector<ThreadBuffers> gThreadBuffers;

// Written by the thread that uses them, on its first run, outside the timing;
// kept for the later runs with as many threads or more.
const ThreadBuffers& BuffersOfThread(int index) {
  ThreadBuffers& buffers = gThreadBuffers[static_cast<size_t>(index)];
  if (buffers.source == nullptr) {
    buffers.source = static_cast<uint8_t*>(std::aligned_alloc(4096, gBufferBytes));
    buffers.destination = static_cast<uint8_t*>(std::aligned_alloc(4096, gBufferBytes));
    if (buffers.source == nullptr || buffers.destination == nullptr) std::abort();
    std::memset(buffers.source, 0x5A, gBufferBytes);
    std::memset(buffers.destination, 0xA5, gBufferBytes);
  }
  return buffers;
}

// The processors this process may run on, as taskset or a container limits
// them, not the processors the machine has.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

void TimeThreadCopies(benchmark::State& state, CopySubject subject) {
  if (subject.unavailableReason != nullptr) {
    state.SkipWithError(subject.unavailableReason);
    return;
  }
  const ThreadBuffers& buffers = BuffersOfThread(state.thread_index());
  TimeCopyBatches<Walk::kCyclic>(state, subject.routine, buffers.destination, buffers.source,
                                 gBufferBytes, static_cast<uint64_t>(state.range(0)));
}

}  // namespace

void RegisterThreadBenchmarks(const std::vector<int64_t>& blocks) {
  const int processors = UsableProcessors();
  std::vector<int> threadCounts;
  for (int n = 1; n <= processors; n *= 2) threadCounts.push_back(n);
  if (threadCounts.back() != processors) threadCounts.push_back(processors);

  const uint64_t share = kTotalBufferCap / (2 * static_cast<uint64_t>(processors));
  gBufferBytes = std::clamp(share & ~uint64_t{4095}, kSmallestBufferBytes, kPreferredBufferBytes);
  gThreadBuffers.assign(static_cast<size_t>(processors), ThreadBuffers{});
  benchmark::AddCustomContext("thread_buffer_bytes", std::to_string(gBufferBytes));

  CopySubject subjects[kCopySubjectCount];
  ListCopySubjects(subjects);
  for (const char* name : kThreadRoutines) {
    const CopySubject subject = *FindCopySubject(subjects, name);
    const std::vector<int64_t> chosen =
        blocks.empty() ? std::vector<int64_t>(std::begin(kThreadBlocks), std::end(kThreadBlocks))
                       : blocks;
    for (const int64_t block : chosen) {
      DeferRegistration([subject, name, block, threadCounts] {
        auto* family = benchmark::RegisterBenchmark(
            (std::string("threads/") + name).c_str(),
            [subject](benchmark::State& state) { TimeThreadCopies(state, subject); });
        family->ArgName("block")->Arg(block)->UseRealTime();
        for (const int n : threadCounts) family->Threads(n);
      });
    }
  }
}
