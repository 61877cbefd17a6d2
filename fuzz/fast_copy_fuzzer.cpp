// Differential fuzzer for the fast copy: every variant this processor can
// run, and FastCopy itself, against memmove on an identical copy of the
// buffers. Bytes around the destination (and the whole source, when it is
// separate) must come out unchanged, and every routine must return the
// destination. The first difference prints the case and aborts, so that
// libFuzzer keeps the input.
//
//   fast_copy_fuzzer -fork=N -max_total_time=60 -rss_limit_mb=2048 [corpus_dir]
//   fast_copy_fuzzer crash-<hash>        (replays one input)

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"
#include "fuzz/copy_case.h"
#include "fuzz/guarded_arena.h"

namespace {

// Checked around the destination, and around the source when it is separate.
constexpr uint64_t kCanaryBytes = 64;
constexpr size_t kArenaBytes = 256 * 1024;
constexpr uint64_t kPageBytes = 4096;
// Where a kMiddle source starts: room below it for the largest gap and the
// destination's canary.
constexpr uint64_t kMiddleOffset =
    (kMaxGapBytes + kCanaryBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
static_assert(kMiddleOffset + 63 + kMaxCopyBytes + kCanaryBytes <= kArenaBytes);
static_assert(kMaxCopyBytes + kMaxGapBytes + kCanaryBytes <= kArenaBytes);
static_assert(kPageBytes + 4095 + 63 + kMaxCopyBytes + kCanaryBytes <= kArenaBytes);

struct FuzzedRoutine {
  const char* name;
  CopyRoutine copy;
};

struct Region {
  uint8_t* begin;
  size_t bytes;
};

struct CopyFrame {
  uint8_t* destination;
  const uint8_t* source;
  Region regions[2];  // destination side first; the separate source second
  int regionCount;
};

// Two arenas, the lower and the upper by address. The source lies in one of
// them (with the destination when it lies below the source); a separate
// destination lies in the other, above or below the source as the case says.
GuardedArena gArenas[2];
FuzzedRoutine gRoutines[5];
int gRoutineCount = 0;

// Contents of the regions before the copy, and what memmove makes of them.
std::vector<uint8_t> gPristine[2];
std::vector<uint8_t> gExpected[2];

const char* VariantName(CopyRoutine routine) {
  const char* name = routine != SelectCopyRoutine ? CopyRoutineName(routine) : nullptr;
  return name != nullptr ? name : "no variant";
}

void ListRoutines() {
  gRoutines[gRoutineCount++] = {"FastCopy", FastCopy};
  gRoutines[gRoutineCount++] = {"CopyRealignSse2", CopyRealignSse2};
  gRoutines[gRoutineCount++] = {"CopyUnaligned128", CopyUnaligned128};
  if (__builtin_cpu_supports("ssse3")) {
    gRoutines[gRoutineCount++] = {"CopyRealignSsse3", CopyRealignSsse3};
  } else {
    std::fprintf(stderr, "fast_copy_fuzzer: CopyRealignSsse3 skipped, no SSSE3 here\n");
  }
  // True only when the OS has enabled the 256-bit register state as well.
  if (__builtin_cpu_supports("avx")) {
    gRoutines[gRoutineCount++] = {"CopyUnaligned256", CopyUnaligned256};
  } else {
    std::fprintf(stderr, "fast_copy_fuzzer: CopyUnaligned256 skipped, AVX is not usable here\n");
  }
}

// count bytes at first, widened by kCanaryBytes on both sides as far as the arena allows.
Region WithCanaries(const GuardedArena& arena, const uint8_t* first, uint64_t count) {
  const ptrdiff_t arenaBytes = arena.end - arena.begin;
  ptrdiff_t from = (first - arena.begin) - static_cast<ptrdiff_t>(kCanaryBytes);
  ptrdiff_t to = (first - arena.begin) + static_cast<ptrdiff_t>(count + kCanaryBytes);
  if (from < 0) from = 0;
  if (to > arenaBytes) to = arenaBytes;
  return {arena.begin + from, static_cast<size_t>(to - from)};
}

CopyFrame PlaceCopy(const CopyCase& c) {
  CopyFrame f{};
  const GuardedArena& sourceArena = gArenas[c.destinationAbove ? 0 : 1];
  const GuardedArena& destinationArena = gArenas[c.destinationAbove ? 1 : 0];
  uint8_t* source = nullptr;
  switch (c.placement) {
    case SourcePlacement::kPageTop:
      source = sourceArena.end - c.count;
      break;
    case SourcePlacement::kPageBottom:
      source = sourceArena.begin + c.sourceAlign;
      break;
    default:
      source = sourceArena.begin + kMiddleOffset + c.sourceAlign;
      break;
  }
  f.source = source;
  if (c.layout == CopyLayout::kDestinationBelow) {
    // From below the destination to above the source: both ranges, whether
    // or not they overlap, and the bytes between them.
    f.destination = source - c.gap;
    f.regions[0] = WithCanaries(sourceArena, f.destination, c.gap + c.count);
    f.regionCount = 1;
  } else {
    f.destination = destinationArena.begin + kPageBytes + c.destinationShift + c.destinationAlign;
    f.regions[0] = WithCanaries(destinationArena, f.destination, c.count);
    f.regions[1] = WithCanaries(sourceArena, source, c.count);
    f.regionCount = 2;
  }
  return f;
}

void Fill(std::vector<uint8_t>& image, size_t bytes, uint64_t& state) {
  image.resize(bytes);
  for (size_t i = 0; i < bytes; i += 8) {
    // splitmix64: every byte differs from its neighbours often enough that a
    // copy from a wrong offset shows.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const size_t n = bytes - i < 8 ? bytes - i : 8;
    std::memcpy(image.data() + i, &z, n);
  }
}

// The image byte that stands for an arena address; the address lies in one
// of the frame's regions.
uint8_t* InExpected(const CopyFrame& f, const uint8_t* p) {
  for (int r = 0; r < f.regionCount; ++r) {
    const Region& region = f.regions[r];
    if (p >= region.begin && p <= region.begin + region.bytes)
      return gExpected[r].data() + (p - region.begin);
  }
  std::fprintf(stderr, "fast_copy_fuzzer: address outside every region\n");
  std::abort();
}

void PrepareImages(const CopyFrame& f, const CopyCase& c) {
  uint64_t state = c.fillSeed;
  for (int r = 0; r < f.regionCount; ++r) {
    Fill(gPristine[r], f.regions[r].bytes, state);
    gExpected[r] = gPristine[r];
  }
  if (c.count != 0) std::memmove(InExpected(f, f.destination), InExpected(f, f.source), c.count);
}

// Outside the source and destination ranges every byte of both arenas is
// poisoned while a routine runs, so that an instrumented routine that reads
// or writes one byte too far is stopped on the spot. The realigning block
// routines are not instrumented (they read whole aligned blocks); the guard
// pages and the canaries watch them.
void PoisonOutsideRanges(const CopyFrame& f, uint64_t count) {
  for (const GuardedArena& arena : gArenas) ASAN_POISON_MEMORY_REGION(arena.begin, kArenaBytes);
  ASAN_UNPOISON_MEMORY_REGION(f.source, count);
  ASAN_UNPOISON_MEMORY_REGION(f.destination, count);
}

void UnpoisonArenas() {
  for (const GuardedArena& arena : gArenas) ASAN_UNPOISON_MEMORY_REGION(arena.begin, kArenaBytes);
}

// What ran when something went wrong; the error report callback of
// AddressSanitizer prints it too, since a stray access ends the run there.
struct CurrentRun {
  const FuzzedRoutine* routine;
  const CopyCase* copyCase;
  const CopyFrame* frame;
};
CurrentRun gCurrentRun = {nullptr, nullptr, nullptr};

void PrintCurrentRun() {
  const CurrentRun& run = gCurrentRun;
  if (run.routine == nullptr) return;
  const uintptr_t d = reinterpret_cast<uintptr_t>(run.frame->destination);
  const uintptr_t s = reinterpret_cast<uintptr_t>(run.frame->source);
  std::fprintf(stderr, "fast_copy_fuzzer: while running %s", run.routine->name);
  if (run.routine->copy == FastCopy)
    std::fprintf(stderr, " (which forwards to %s)", VariantName(FastCopyRoutine));
  std::fprintf(stderr, " on\n");
  PrintCopyCase(stderr, *run.copyCase);
  std::fprintf(stderr,
               "  destination %% 64 = %llu, source %% 64 = %llu, (source - destination) %% 4096 = %llu\n",
               static_cast<unsigned long long>(d % 64), static_cast<unsigned long long>(s % 64),
               static_cast<unsigned long long>((s - d) % 4096));
}

void PrintCurrentRunAfterReport(const char*) { PrintCurrentRun(); }

[[noreturn]] void ReportFailure(const char* what) {
  std::fprintf(stderr, "\nfast_copy_fuzzer: %s %s\n", gCurrentRun.routine->name, what);
  PrintCurrentRun();
  std::abort();
}

void CheckRegions(const CopyFrame& f) {
  for (int r = 0; r < f.regionCount; ++r) {
    const Region& region = f.regions[r];
    if (std::memcmp(region.begin, gExpected[r].data(), region.bytes) == 0) continue;
    size_t i = 0;
    while (region.begin[i] == gExpected[r][i]) ++i;
    // Regions are kept in the order destination side, then source side.
    const uint8_t* const wrong = region.begin + i;
    const bool sourceSide = r == 1;
    char what[160];
    std::snprintf(what, sizeof what,
                  "wrote wrong bytes: first at %s %+lld, expected 0x%02x, found 0x%02x",
                  sourceSide ? "source" : "destination",
                  static_cast<long long>(sourceSide ? wrong - f.source : wrong - f.destination),
                  gExpected[r][i], region.begin[i]);
    ReportFailure(what);
  }
}

void RunCase(const CopyCase& c) {
  const CopyFrame frame = PlaceCopy(c);
  PrepareImages(frame, c);
  CopyCacheLimitValue = c.cacheLimit;
  for (int k = 0; k < gRoutineCount; ++k) {
    const FuzzedRoutine& routine = gRoutines[k];
    gCurrentRun = {&routine, &c, &frame};
    for (int r = 0; r < frame.regionCount; ++r)
      std::memcpy(frame.regions[r].begin, gPristine[r].data(), frame.regions[r].bytes);
    PoisonOutsideRanges(frame, c.count);
    void* const result = routine.copy(frame.destination, frame.source, c.count);
    UnpoisonArenas();
    if (result != frame.destination) ReportFailure("returned a wrong pointer");
    CheckRegions(frame);
  }
  gCurrentRun = {nullptr, nullptr, nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  __asan_set_error_report_callback(PrintCurrentRunAfterReport);
#endif
  const GuardedArena first = MapGuardedArena(kArenaBytes);
  const GuardedArena second = MapGuardedArena(kArenaBytes);
  const bool firstIsLower = first.begin < second.begin;
  gArenas[0] = firstIsLower ? first : second;
  gArenas[1] = firstIsLower ? second : first;
  // The first call chooses the variant and computes the threshold; the cases
  // then set the threshold themselves.
  uint8_t from[64] = {};
  uint8_t to[64];
  FastCopy(to, from, sizeof to);
  ListRoutines();
  std::fprintf(stderr, "fast_copy_fuzzer: FastCopy forwards to %s, default threshold %llu\n",
               VariantName(FastCopyRoutine), static_cast<unsigned long long>(CopyCacheLimitValue));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCase(DecodeCopyCase(data, size));
  return 0;
}
