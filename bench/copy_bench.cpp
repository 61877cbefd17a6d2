// Google Benchmark program for the copy routines: memcpy, FastCopy, each
// variant of FastCopy and three reference copies, over the benchmark
// program's 20 block sizes, with the same block reused by every copy (fixed,
// and fixed16: both blocks 16 bytes past a page, where the program's own
// new[] buffers start) or the two buffers walked block by block (cyclic);
// and the other groups of bench_groups.h (threads, size mixes, the
// program's own window).
//
//   copy_bench --benchmark_format=json --benchmark_min_time=0.2
//   copy_bench --benchmark_filter='^(memcpy|FastCopy)/'
//   copy_bench --program_window_seconds=0.1 --benchmark_filter='^(program|batched|clock)/'
//   copy_bench --registration_seed=7   (benchmarks registered in a shuffled order)
//   copy_bench --mix_file=fleet_A.mix   (one more mix per file; repeatable)
//   copy_bench --thread_blocks=65536,1048576   (the thread group's block sizes)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_buffers.h"
#include "bench/bench_groups.h"
#include "bench/copy_batches.h"
#include "bench/copy_subjects.h"
#include "bench/profile_mixes.h"
#include "bench/shuffled_registry.h"
#include "cpu/cpu_info.h"
#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"

namespace {

constexpr int64_t kSmallestBlock = 32;
constexpr int64_t kLargestBlock = int64_t{16} << 20;

// glibc hands out large blocks 16 bytes past a page (its chunk header), so
// the program copies to a destination 16 bytes past a 32-byte boundary.
constexpr uint64_t kProgramBufferShift = 16;

template <Walk kWalk>
void TimeCopies(benchmark::State& state, CopySubject subject, uint64_t placementShift = 0) {
  if (subject.unavailableReason != nullptr) {
    state.SkipWithError(subject.unavailableReason);
    return;
  }
  const uint64_t blockBytes = static_cast<uint64_t>(state.range(0));
  const uint64_t sourceOffset = static_cast<uint64_t>(state.range(1));
  const BenchBuffers& buffers = SharedBenchBuffers();
  TimeCopyBatches<kWalk>(state, subject.routine, buffers.destination + placementShift,
                         buffers.source + placementShift + sourceOffset,
                         kBenchBufferBytes - placementShift, blockBytes);
}

constexpr double kDefaultProgramWindowSeconds = 0.2;
constexpr const char* kWindowFlag = "--program_window_seconds=";
constexpr const char* kSeedFlag = "--registration_seed=";
constexpr const char* kMixFileFlag = "--mix_file=";
constexpr const char* kThreadBlocksFlag = "--thread_blocks=";

struct OwnFlags {
  double windowSeconds = kDefaultProgramWindowSeconds;
  uint64_t registrationSeed = 0;  // 0: the order of the sources
  bool seedValid = true;
  std::vector<std::string> mixFiles;  // one more mix each (bench/profile_mixes.h)
  std::vector<int64_t> threadBlocks;   // empty: the thread group's own sizes
  bool threadBlocksValid = true;
};

// "65536,1048576": sizes from 1 byte to the largest block, comma-separated.
bool ParseBlockList(const char* text, std::vector<int64_t>* blocks) {
  blocks->clear();
  while (*text != '\0') {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (value < 1 || value > static_cast<unsigned long long>(kLargestBlock)) return false;
    blocks->push_back(static_cast<int64_t>(value));
    if (*end == ',') ++end;
    else if (*end != '\0') return false;
    text = end;
  }
  return !blocks->empty();
}

bool HasPrefix(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Takes this program's own flags out of argv before Google Benchmark sees them.
OwnFlags TakeOwnFlags(int& argc, char** argv) {
  OwnFlags flags;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (HasPrefix(argv[i], kWindowFlag)) {
      flags.windowSeconds = std::atof(argv[i] + std::strlen(kWindowFlag));
    } else if (HasPrefix(argv[i], kSeedFlag)) {
      const char* digits = argv[i] + std::strlen(kSeedFlag);
      char* end = nullptr;
      flags.registrationSeed = std::strtoull(digits, &end, 10);
      flags.seedValid = *digits >= '0' && *digits <= '9' && *end == '\0';
    } else if (HasPrefix(argv[i], kMixFileFlag)) {
      flags.mixFiles.push_back(argv[i] + std::strlen(kMixFileFlag));
    } else if (HasPrefix(argv[i], kThreadBlocksFlag)) {
      flags.threadBlocksValid =
          ParseBlockList(argv[i] + std::strlen(kThreadBlocksFlag), &flags.threadBlocks);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return flags;
}

}  // namespace

void RegisterCopyBenchmarks() {
  CopySubject subjects[kCopySubjectCount];
  ListCopySubjects(subjects);
  const std::vector<int64_t> blockSizes = benchmark::CreateRange(kSmallestBlock, kLargestBlock, 2);
  // 0: source and destination both page-aligned, as they are relative to each
  // other in the benchmark program; 1: a source one byte off.
  const std::vector<int64_t> sourceOffsets = {0, 1};
  for (const CopySubject& subject : subjects) {
    const std::string name = subject.name;
    for (const int64_t size : blockSizes) {
      for (const int64_t offset : sourceOffsets) {
        DeferRegistration([subject, name, size, offset] {
          benchmark::RegisterBenchmark((name + "/fixed").c_str(),
                                       [subject](benchmark::State& state) {
                                         TimeCopies<Walk::kFixed>(state, subject);
                                       })
              ->Args({size, offset})
              ->ArgNames({"bytes", "src_offset"});
        });
        DeferRegistration([subject, name, size, offset] {
          benchmark::RegisterBenchmark((name + "/cyclic").c_str(),
                                       [subject](benchmark::State& state) {
                                         TimeCopies<Walk::kCyclic>(state, subject);
                                       })
              ->Args({size, offset})
              ->ArgNames({"bytes", "src_offset"});
        });
        DeferRegistration([subject, name, size, offset] {
          benchmark::RegisterBenchmark((name + "/fixed16").c_str(),
                                       [subject](benchmark::State& state) {
                                         TimeCopies<Walk::kFixed>(state, subject,
                                                                  kProgramBufferShift);
                                       })
              ->Args({size, offset})
              ->ArgNames({"bytes", "src_offset"});
        });
      }
    }
  }
  // The C library's memmove on the same grid, for the settings it shares with
  // memcpy. It stands apart from the subjects, so that the lab's groups, its
  // mixes and its threads keep their routines.
  const CopySubject memmoveSubject = {"memmove", std::memmove, nullptr};
  for (const int64_t size : blockSizes) {
    for (const int64_t offset : sourceOffsets) {
      DeferRegistration([memmoveSubject, size, offset] {
        benchmark::RegisterBenchmark("memmove/fixed", [memmoveSubject](benchmark::State& state) {
          TimeCopies<Walk::kFixed>(state, memmoveSubject);
        })->Args({size, offset})->ArgNames({"bytes", "src_offset"});
      });
      DeferRegistration([memmoveSubject, size, offset] {
        benchmark::RegisterBenchmark("memmove/cyclic", [memmoveSubject](benchmark::State& state) {
          TimeCopies<Walk::kCyclic>(state, memmoveSubject);
        })->Args({size, offset})->ArgNames({"bytes", "src_offset"});
      });
    }
  }
}

int main(int argc, char** argv) {
  // The first FastCopy call chooses the variant and computes the non-temporal
  // threshold that the variants read; make it here, outside every timing.
  uint8_t from[64] = {};
  uint8_t to[64];
  FastCopy(to, from, sizeof to);
  benchmark::DoNotOptimize(to);

  const OwnFlags flags = TakeOwnFlags(argc, argv);
  if (!(flags.windowSeconds > 0 && flags.windowSeconds <= 2.0)) {
    std::fprintf(stderr, "%s wants seconds above 0 and up to 2.0\n", kWindowFlag);
    return 1;
  }
  if (!flags.threadBlocksValid) {
    std::fprintf(stderr, "%s wants sizes from 1 to %lld bytes, separated by commas\n",
                 kThreadBlocksFlag, static_cast<long long>(kLargestBlock));
    return 1;
  }
  if (!flags.seedValid) {
    std::fprintf(stderr, "%s wants a whole number\n", kSeedFlag);
    return 1;
  }
  std::vector<ProfileMix> profiles(flags.mixFiles.size());
  for (size_t i = 0; i < flags.mixFiles.size(); ++i) {
    std::string error;
    if (!ReadProfileMix(flags.mixFiles[i].c_str(), &profiles[i], &error)) {
      std::fprintf(stderr, "%s%s\n", kMixFileFlag, error.c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("fastcopy_variant", SelectedVariantName());
  benchmark::AddCustomContext("copy_cache_limit_bytes", std::to_string(CopyCacheLimitValue));
  // The sizes the program's summary line shows and FastCopy's threshold rests
  // on: the processor's own CPUID report, which under a hypervisor may differ
  // from the caches the operating system lists.
  char cpuidCaches[128];
  std::snprintf(cpuidCaches, sizeof cpuidCaches, "L1:%llu L2:%llu L3:%llu L4:%llu",
                static_cast<unsigned long long>(CacheSizeForLevel(1)),
                static_cast<unsigned long long>(CacheSizeForLevel(2)),
                static_cast<unsigned long long>(CacheSizeForLevel(3)),
                static_cast<unsigned long long>(CacheSizeForLevel(4)));
  benchmark::AddCustomContext("cpuid_cache_bytes", cpuidCaches);
  RegisterCopyBenchmarks();
  RegisterThreadBenchmarks(flags.threadBlocks);
  RegisterMixBenchmarks(profiles);
  RegisterProgramWindowBenchmarks(flags.windowSeconds);
  RegisterLoopOverheadBenchmarks();
  RunRegistrations(flags.registrationSeed);
  benchmark::AddCustomContext("registration_seed", std::to_string(flags.registrationSeed));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseBenchBuffers();
  return 0;
}
