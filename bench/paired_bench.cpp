// Two copy libraries in one process: side A and side B are copy side modules
// (bench/copy_side.h), each its own file, loaded side by side. Every point of
// FastCopy and its four variants (the block grid of copy_bench and its size
// mixes and replays) is timed as alternating short batches of A and B on the
// same buffers, each pair in a drawn order (bench/paired_batches.h). memcpy
// and the reference copies are the same code on both sides: each is paired
// with itself in both slots, so that its ratio is the A/A control. The
// program's window and the thread group cannot be paired this way and stay
// with copy_bench's separate trials.
//
//   paired_bench --side_a=A.so... --side_b=B.so... [--trial=N] [--seed=N] [--pairs=N]
//                [--long_pairs=N] [--batch_us=X] [--filter=REGEX] [--mix_file=FILE]...
//                [--out=FILE]
// --long_pairs: the pairs of a point whose one copy lasts more than four
// batches (blocks of megabytes); --filter: an extended regular expression
// that a point's name contains. --side_a and --side_b may each be given K
// times, each a file of its own (copies of one module): each copy is loaded
// at an address of its own, and the pairs of a point go round the K x K
// combinations of A's and B's copies, so that a trial's figure spreads over
// K placements of each side's code instead of resting on one.
//   paired_bench --list      (the points' names, one a line)
//
// One process is one trial; the interval comes from the trials, each a fresh
// process with its own layout. Before any timing each side's FastCopy gets a
// call with count 0, so that each makes its own first-call selection.
//
// Output (--out, else standard output), one JSON object:
//   {"format": "korvastelino paired 1", "trial": N, "seed": N, "pairs": N,
//    "long_pairs": N, "batch_ns": N,
//    "sides": {"A": {"module": PATH, "fastcopy_variant": NAME,
//                    "modules": [PATH, ...], "fastcopy_variants": [NAME, ...]},
//              "B": {...}},      (module, fastcopy_variant: the first copy's;
//                                 the lists: every copy's, in the order given)
//    "points": [POINT, ...]}
// POINT, in the order timed (drawn from the seed):
//   {"name": "FastCopy/cyclic/bytes:64/src_offset:0"   (copy_bench's names)
//          | "mix/uniform_1_64/FastCopy",
//    "group": "grid" | "mix", "routine": NAME,
//    "placement": "fixed" | "cyclic" | "fixed16" | "mix",
//    "bytes": N, "src_offset": N                 (grid; 0 for a mix),
//    "scheme": "paired" (A's and B's own routine) | "control" (one routine twice),
//    "copies_per_batch": N,      (pairs: the length of the lists below)
//    "shift": N,                 B's copy against A's (below)
//    "pair_bytes": [N, ...]      bytes of each batch of pair i (both alike),
//    "b_first": "0110..."        pair i's order: 1 when B's batch came first,
//                                (pair i runs A's copy i mod K and B's
//                                 copy (i + "shift") mod K)
//    "a_ns": [N, ...], "b_ns": [N, ...]   each side's own batch of pair i,
//    "ratio": X}                 the trial's figure: median over pairs of b/a
// or, for a routine this host cannot run, {"name": ..., "skipped": REASON}.
// A pair is tagged by its index in the lists and a trial by "trial".

#include <regex.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_buffers.h"
#include "bench/flag_values.h"
#include "bench/copy_side_loader.h"
#include "bench/paired_batches.h"
#include "bench/profile_mixes.h"
#include "bench/reference_copies.h"
#include "bench/routine_availability.h"
#include "bench/size_mixes.h"

namespace {

// Chosen from A/A runs (two files of one module) on an AMD EPYC (Zen 5)
// under KVM, 15 vCPUs shared with other builds, each run a fresh process
// pinned to one processor, 20 processes a setting: the spread over processes
// of a point's log ratio, median over 13 points, was 0.021, 0.016 and 0.013
// with batches of 5 us and 25, 75 and 200 pairs, 0.018, 0.015 and 0.013
// with 20 us, and 0.017, 0.015 and 0.015 with 80 us. Past 20 us and 75 pairs
// it hardly narrows: what is left comes from where each process placed the
// two modules, not from the pairs (fixed copies of 64 bytes read 1.0 in some
// processes and 1.22 in others, whole cycles per copy). Where one copy
// outlasts several batches (a block of megabytes is a batch of one copy),
// 25 pairs spread as little as 200 did (0.012-0.014 at 4 MiB), and those
// points took four fifths of a trial's time with 75.
constexpr uint64_t kDefaultBatchNanoseconds = 20000;
constexpr uint64_t kDefaultPairs = 75;
constexpr uint64_t kDefaultLongPairs = 25;
constexpr uint64_t kLongBatches = 4;  // a single copy this many batches long
constexpr uint64_t kMixCopies = 4096;  // as copy_bench's mixes
constexpr uint64_t kProgramBufferShift = 16;  // copy_bench's fixed16
constexpr uint64_t kSmallestBlock = 32;
constexpr uint64_t kLargestBlock = uint64_t{16} << 20;

struct Routine {
  std::string name;
  std::vector<PairedRoutine> a;  // one a copy of side A's module
  std::vector<PairedRoutine> b;  // a itself for a control
  const char* unavailableReason;
};

struct Point {
  std::string name;
  const Routine* routine;
  const char* placement;
  uint64_t bytes;
  uint64_t offset;
  const std::vector<MixedCopy>* mix;
};

struct Flags {
  std::vector<const char*> sides[2];  // A's copies, B's
  const char* out = nullptr;
  const char* filter = nullptr;
  uint64_t trial = 0;
  uint64_t seed = 0;
  bool seedGiven = false;
  uint64_t pairs = kDefaultPairs;
  uint64_t longPairs = kDefaultLongPairs;
  double batchMicroseconds = kDefaultBatchNanoseconds / 1000.0;
  bool list = false;
  std::vector<std::string> mixFiles;
};

// The loader puts each module next to the one before it: a reserved gap of
// a drawn size before each load places every copy at an address of its own
// relative to the others (up to kLargestGapPages pages apart), instead of
// one draw of the whole block per process. The gaps stay reserved.
constexpr uint64_t kLargestGapPages = 1023;

void ReserveGap(std::mt19937_64& draw) {
  const uint64_t pages = draw() % (kLargestGapPages + 1);
  if (pages == 0) return;
  // A failed reservation only leaves that copy beside the one before it.
  (void)mmap(nullptr, pages * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
             0);
}

bool ParseFlags(int argc, char** argv, Flags* flags) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v;
    bool ok = true;
    if ((v = FlagValue(a, "--side_a="))) flags->sides[0].push_back(v);
    else if ((v = FlagValue(a, "--side_b="))) flags->sides[1].push_back(v);
    else if ((v = FlagValue(a, "--out="))) flags->out = v;
    else if ((v = FlagValue(a, "--filter="))) flags->filter = v;
    else if ((v = FlagValue(a, "--mix_file="))) flags->mixFiles.push_back(v);
    else if ((v = FlagValue(a, "--trial="))) ok = FlagCount(v, &flags->trial);
    else if ((v = FlagValue(a, "--seed="))) ok = flags->seedGiven = FlagCount(v, &flags->seed);
    else if ((v = FlagValue(a, "--pairs="))) ok = FlagCount(v, &flags->pairs) && flags->pairs > 0;
    else if ((v = FlagValue(a, "--long_pairs="))) ok = FlagCount(v, &flags->longPairs) && flags->longPairs > 0;
    else if ((v = FlagValue(a, "--batch_us="))) {
      char* end = nullptr;
      flags->batchMicroseconds = std::strtod(v, &end);
      ok = *end == '\0' && flags->batchMicroseconds > 0 && flags->batchMicroseconds <= 1e6;
    } else if (std::strcmp(a, "--list") == 0) flags->list = true;
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "paired_bench: bad argument %s\n", a);
      return false;
    }
  }
  if (!flags->list && (flags->sides[0].empty() || flags->sides[1].empty())) {
    std::fprintf(stderr, "paired_bench: --side_a=MODULE and --side_b=MODULE are needed\n");
    return false;
  }
  if (flags->sides[0].size() != flags->sides[1].size()) {
    std::fprintf(stderr, "paired_bench: give as many copies of side B (--side_b) as of side A\n");
    return false;
  }
  return true;
}

// sides: the loaded copies of A and of B (none for --list).
std::vector<Routine> ListRoutines(const std::vector<LoadedCopySide> (&sides)[2]) {
  static const char* const kVariantMissing[KORV_COPY_SIDE_VARIANTS] = {
      nullptr, Ssse3Missing(), nullptr, AvxMissing()};
  static const char* const kNames[] = {"CopyRealignSse2", "CopyRealignSsse3",
                                       "CopyUnaligned128", "CopyUnaligned256"};
  // Index -1: FastCopy, else the variant's.
  const auto of = [](const std::vector<LoadedCopySide>& side, int variant) {
    std::vector<PairedRoutine> routines;
    for (const LoadedCopySide& copy : side)
      routines.push_back(variant < 0 ? copy.table->fastCopy : copy.table->variants[variant]);
    return routines;
  };
  std::vector<Routine> routines;
  routines.push_back({"FastCopy", of(sides[0], -1), of(sides[1], -1), nullptr});
  for (int i = 0; i < KORV_COPY_SIDE_VARIANTS; ++i) {
    const char* name = sides[0].empty() ? nullptr : sides[0][0].table->variantNames[i];
    routines.push_back({name ? name : kNames[i], of(sides[0], i), of(sides[1], i),
                        kVariantMissing[i]});
  }
  const PairedRoutine memcpyRoutine = std::memcpy;
  routines.push_back({"memcpy", {memcpyRoutine}, {memcpyRoutine}, nullptr});
  routines.push_back({"rep_movsb", {CopyRepMovsb}, {CopyRepMovsb}, nullptr});
  routines.push_back({"unrolled256", {CopyUnrolled256}, {CopyUnrolled256}, AvxMissing()});
  routines.push_back({"stream256", {CopyStream256}, {CopyStream256}, AvxMissing()});
  return routines;
}

std::vector<Point> ListPoints(const std::vector<Routine>& routines,
                              const std::vector<std::vector<MixedCopy>>& mixes,
                              const std::vector<std::string>& mixNames) {
  std::vector<Point> points;
  for (const Routine& routine : routines) {
    for (uint64_t bytes = kSmallestBlock; bytes <= kLargestBlock; bytes *= 2)
      for (uint64_t offset : {0, 1})
        for (const char* placement : {"fixed", "cyclic", "fixed16"})
          points.push_back({routine.name + "/" + placement + "/bytes:" + std::to_string(bytes) +
                                "/src_offset:" + std::to_string(offset),
                            &routine, placement, bytes, offset, nullptr});
    for (size_t m = 0; m < mixes.size(); ++m)
      points.push_back({"mix/" + mixNames[m] + "/" + routine.name, &routine, "mix", 0, 0,
                        &mixes[m]});
  }
  return points;
}

BatchWork WorkOf(const Point& point, const BenchBuffers& buffers) {
  if (point.mix != nullptr)
    return {PairedWalk::kMix, buffers.destination, buffers.source, 0, 0, point.mix->data(),
            point.mix->size()};
  const bool cyclic = std::strcmp(point.placement, "cyclic") == 0;
  const uint64_t shift = std::strcmp(point.placement, "fixed16") == 0 ? kProgramBufferShift : 0;
  return {cyclic ? PairedWalk::kCyclic : PairedWalk::kFixed, buffers.destination + shift,
          buffers.source + shift + point.offset, kBenchBufferBytes - shift, point.bytes,
          nullptr, 0};
}

void PrintString(FILE* out, const std::string& text) {
  std::fputc('"', out);
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') std::fprintf(out, "\\%c", c);
    else if (c < 0x20) std::fprintf(out, "\\u%04x", c);
    else std::fputc(c, out);
  }
  std::fputc('"', out);
}

void PrintList(FILE* out, const std::vector<uint64_t>& values) {
  std::fputc('[', out);
  for (size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s%llu", i ? "," : "", static_cast<unsigned long long>(values[i]));
  std::fputc(']', out);
}

// The bytes of each pair's batches: both batches of a pair copy the same
// amount; a mix's slice moves on by the batch.
std::vector<uint64_t> PairBytes(const BatchWork& work, uint64_t copies, uint64_t cursor,
                                uint64_t pairs) {
  std::vector<uint64_t> bytes(pairs, copies * work.blockBytes);
  if (work.walk != PairedWalk::kMix) return bytes;
  for (uint64_t& pair : bytes) {
    pair = 0;
    for (uint64_t i = 0; i < copies; ++i) {
      pair += work.mix[cursor].bytes;
      if (++cursor == work.mixCount) cursor = 0;
    }
  }
  return bytes;
}

void TimePoint(FILE* out, const Point& point, const Flags& flags, uint64_t pointSeed) {
  const Routine& routine = *point.routine;
  const bool control = routine.a == routine.b && routine.a.size() == 1;
  std::fputs("  {\"name\": ", out);
  PrintString(out, point.name);
  if (routine.unavailableReason != nullptr) {
    std::fputs(", \"skipped\": ", out);
    PrintString(out, routine.unavailableReason);
    std::fputs("}", out);
    return;
  }
  const BatchWork work = WorkOf(point, SharedBenchBuffers());
  uint64_t cursor = 0;
  const uint64_t batchNanoseconds = static_cast<uint64_t>(flags.batchMicroseconds * 1000 + 0.5);
  uint64_t lasted = 0;
  const uint64_t copies =
      CopiesForBatch(routine.a[0], routine.b[0], work, batchNanoseconds, cursor, &lasted);
  const bool longCopy = copies == 1 && lasted > kLongBatches * batchNanoseconds;
  const uint64_t pairs = longCopy ? std::min(flags.pairs, flags.longPairs) : flags.pairs;
  const std::vector<uint8_t> bFirst = DrawPairOrder(pointSeed, pairs);
  const std::vector<uint64_t> bytes = PairBytes(work, copies, cursor, pairs);
  PairedTimes times;
  const size_t kA = routine.a.size(), kB = routine.b.size();
  // Pair i runs A's copy i mod K against B's copy (i + shift) mod K, the
  // shift drawn for the point: both sides move to another copy at every
  // pair and come back to it at the same period, so that each copy of
  // either side sees the same share of a mix's slices and is as warm as its
  // counterpart. (Going round all K x K combinations gives the two sides
  // different periods, and on a mix whose slices repeat at one of them a
  // steady A/A bias of a few percent.)
  const uint64_t shift = kA > 1 ? pointSeed % kA : 0;
  for (uint64_t i = 0; i < pairs; ++i) {
    const PairedTimes pair = TimePairs(routine.a[i % kA], routine.b[(i + shift) % kB], work,
                                       copies, {bFirst[i]}, cursor);
    times.a.push_back(pair.a[0]);
    times.b.push_back(pair.b[0]);
  }
  std::fprintf(out, ", \"group\": \"%s\", \"routine\": ", point.mix ? "mix" : "grid");
  PrintString(out, routine.name);
  std::fprintf(out,
               ", \"placement\": \"%s\", \"bytes\": %llu, \"src_offset\": %llu, "
               "\"scheme\": \"%s\", \"copies_per_batch\": %llu, \"shift\": %llu,\n"
               "   \"pair_bytes\": ",
               point.placement, static_cast<unsigned long long>(point.bytes),
               static_cast<unsigned long long>(point.offset), control ? "control" : "paired",
               static_cast<unsigned long long>(copies), static_cast<unsigned long long>(shift));
  PrintList(out, bytes);
  std::fputs(",\n   \"b_first\": \"", out);
  for (const uint8_t first : bFirst) std::fputc(first ? '1' : '0', out);
  std::fputs("\",\n   \"a_ns\": ", out);
  PrintList(out, times.a);
  std::fputs(",\n   \"b_ns\": ", out);
  PrintList(out, times.b);
  std::fprintf(out, ",\n   \"ratio\": %.6f}", MedianPairRatio(times.a, times.b));
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!ParseFlags(argc, argv, &flags)) return 2;
  std::vector<std::vector<MixedCopy>> mixes;
  std::vector<std::string> mixNames;
  for (int m = 0; m < kSizeMixCount; ++m) {
    mixes.push_back(DrawMixedCopies(kSizeMixes[m], kMixCopies));
    mixNames.push_back(kSizeMixes[m].name);
  }
  for (const std::string& file : flags.mixFiles) {
    ProfileMix profile;
    std::string error;
    if (!ReadProfileMix(file.c_str(), &profile, &error)) {
      std::fprintf(stderr, "paired_bench: --mix_file=%s\n", error.c_str());
      return 2;
    }
    mixes.push_back(DrawProfileCopies(profile, kMixCopies, kBenchBufferBytes - kMaxMixOffset - 1));
    mixNames.push_back(profile.name);
  }

  std::vector<LoadedCopySide> sides[2];
  std::vector<const char*> chosen[2];
  if (!flags.list) {
    // The copies of A and B loaded in turn, so that neither side's copies
    // keep together in one stretch of the address space.
    std::mt19937_64 gaps(std::random_device{}());
    for (size_t i = 0; i < flags.sides[0].size(); ++i)
      for (int s = 0; s < 2; ++s) {
        std::string error;
        LoadedCopySide loaded = {};
        ReserveGap(gaps);
        if (!LoadCopySide(flags.sides[s][i], &loaded, &error)) {
          std::fprintf(stderr, "paired_bench: side %c: %s\n", "AB"[s], error.c_str());
          return 2;
        }
        sides[s].push_back(loaded);
      }
    for (int s = 0; s < 2; ++s)
      for (size_t i = 0; i < sides[s].size(); ++i)
        for (int t = 0; t <= s; ++t)
          for (size_t j = 0; j < (t == s ? i : sides[t].size()); ++j)
            if (SameCopySide(sides[s][i], sides[t][j])) {
              std::fprintf(stderr, "paired_bench: %s and %s are one loaded module: give each "
                                   "side and each copy a file of its own\n",
                           flags.sides[t][j], flags.sides[s][i]);
              return 2;
            }
    // Each copy's own first call, outside every timing; the copies not yet
    // called must still be unselected afterwards, or they share their state.
    uint8_t from[64] = {};
    uint8_t to[64];
    for (int s = 0; s < 2; ++s)
      for (size_t i = 0; i < sides[s].size(); ++i) {
        const KorvCopySide* side = sides[s][i].table;
        if (std::strcmp(side->selectedVariant(), "SelectCopyRoutine") != 0) {
          std::fprintf(stderr, "paired_bench: side %c (%s) had chosen %s before its first call\n",
                       "AB"[s], flags.sides[s][i], side->selectedVariant());
          return 2;
        }
        side->fastCopy(to, from, 0);
        chosen[s].push_back(side->selectedVariant());
        std::fprintf(stderr, " side %c: %s, FastCopy chose %s\n", "AB"[s], flags.sides[s][i],
                     chosen[s].back());
      }
  }

  const std::vector<Routine> routines = ListRoutines(sides);
  std::vector<Point> points = ListPoints(routines, mixes, mixNames);
  if (flags.filter != nullptr) {
    regex_t pattern;
    if (regcomp(&pattern, flags.filter, REG_EXTENDED | REG_NOSUB) != 0) {
      std::fprintf(stderr, "paired_bench: --filter=%s is not an extended regular expression\n",
                   flags.filter);
      return 2;
    }
    std::vector<Point> kept;
    for (const Point& point : points)
      if (regexec(&pattern, point.name.c_str(), 0, nullptr, 0) == 0) kept.push_back(point);
    regfree(&pattern);
    points.swap(kept);
  }
  if (flags.list) {
    for (const Point& point : points) std::printf("%s\n", point.name.c_str());
    return 0;
  }

  const uint64_t seed = flags.seedGiven ? flags.seed : std::random_device{}() | 1;
  std::mt19937_64 shuffle(seed);
  std::shuffle(points.begin(), points.end(), shuffle);
  FILE* out = flags.out ? std::fopen(flags.out, "w") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "paired_bench: cannot write %s\n", flags.out);
    return 1;
  }
  SharedBenchBuffers();
  std::fprintf(out,
               "{\"format\": \"korvastelino paired 1\", \"trial\": %llu, \"seed\": %llu, "
               "\"pairs\": %llu, \"long_pairs\": %llu, \"batch_ns\": %llu,\n \"sides\": {",
               static_cast<unsigned long long>(flags.trial), static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(flags.pairs),
               static_cast<unsigned long long>(std::min(flags.pairs, flags.longPairs)),
               static_cast<unsigned long long>(flags.batchMicroseconds * 1000 + 0.5));
  for (int s = 0; s < 2; ++s) {
    std::fprintf(out, "%s\"%c\": {\"module\": ", s ? ", " : "", "AB"[s]);
    PrintString(out, flags.sides[s][0]);
    std::fputs(", \"fastcopy_variant\": ", out);
    PrintString(out, chosen[s][0]);
    for (const bool variants : {false, true}) {
      std::fputs(variants ? ", \"fastcopy_variants\": [" : ", \"modules\": [", out);
      for (size_t i = 0; i < chosen[s].size(); ++i) {
        if (i) std::fputs(", ", out);
        PrintString(out, variants ? chosen[s][i] : flags.sides[s][i]);
      }
      std::fputs("]", out);
    }
    std::fputs("}", out);
  }
  std::fputs("},\n \"points\": [\n", out);
  uint64_t pointState = seed;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) std::fputs(",\n", out);
    TimePoint(out, points[i], flags, NextMixRandom(pointState));
  }
  std::fputs("\n]}\n", out);
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout) std::fclose(out);
  ReleaseBenchBuffers();
  if (!written) {
    std::fprintf(stderr, "paired_bench: could not write the results\n");
    return 1;
  }
  return 0;
}
