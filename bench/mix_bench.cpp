// Every routine on sequences of mixed sizes with random offsets: rates and
// time per copy for the sizes programs really copy.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_buffers.h"
#include "bench/bench_groups.h"
#include "bench/copy_batches.h"
#include "bench/copy_subjects.h"
#include "bench/shuffled_registry.h"
#include "bench/profile_mixes.h"
#include "bench/size_mixes.h"

namespace {

// Long enough that the branch predictors cannot learn the sequence, short
// enough that one pass of the smallest mix is a few microseconds.
constexpr uint64_t kCopiesPerPass = 4096;

void TimeMix(benchmark::State& state, CopySubject subject, const std::vector<MixedCopy>* copies) {
  if (subject.unavailableReason != nullptr) {
    state.SkipWithError(subject.unavailableReason);
    return;
  }
  // Every copy starts within 63 bytes of a buffer's start, so a mix touches
  // at most twice 64 KiB: the figures are the routines' own, from the
  // caches, not the memory's.
  const BenchBuffers& buffers = SharedBenchBuffers();
  uint8_t* const destination = buffers.destination;
  const uint8_t* const source = buffers.source;
  const CopyRoutine copy = Opaque(subject.routine);
  uint64_t bytesPerPass = 0;
  for (const MixedCopy& c : *copies) bytesPerPass += c.bytes;
  for (auto _ : state) {
    for (const MixedCopy& c : *copies) {
      void* result = copy(destination + c.destinationOffset, source + c.sourceOffset, c.bytes);
      benchmark::DoNotOptimize(result);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerPass));
  state.counters["copies_per_iteration"] = static_cast<double>(copies->size());
  state.counters["mean_bytes"] = static_cast<double>(bytesPerPass) / copies->size();
}

}  // namespace

void RegisterMixBenchmarks(const std::vector<ProfileMix>& profiles) {
  CopySubject subjects[kCopySubjectCount];
  ListCopySubjects(subjects);
  // Drawn once, before any timing, and kept for the whole process.
  static std::vector<std::vector<MixedCopy>> drawn;
  static std::vector<std::string> names;
  drawn.clear();
  names.clear();
  for (int m = 0; m < kSizeMixCount; ++m) {
    drawn.push_back(DrawMixedCopies(kSizeMixes[m], kCopiesPerPass));
    names.push_back(kSizeMixes[m].name);
  }
  // A copy starts within 63 bytes of its buffer's start and ends inside it.
  for (const ProfileMix& profile : profiles) {
    drawn.push_back(DrawProfileCopies(profile, kCopiesPerPass, kBenchBufferBytes - kMaxMixOffset - 1));
    names.push_back(profile.name);
  }
  for (size_t m = 0; m < drawn.size(); ++m) {
    for (const CopySubject& subject : subjects) {
      const std::vector<MixedCopy>* copies = &drawn[m];
      const std::string name = "mix/" + names[m] + "/" + subject.name;
      DeferRegistration([name, subject, copies] {
        benchmark::RegisterBenchmark(name.c_str(), [subject, copies](benchmark::State& state) {
          TimeMix(state, subject, copies);
        });
      });
    }
  }
}
