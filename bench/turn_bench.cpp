// The C library's memcpy on size mixes, in turns with other processes of
// this program on the same processor: each has its own GLIBC_TUNABLES (read
// once, when a process starts, so two settings cannot share one), and they
// pass a token round a ring of pipes, so that one turn of every setting
// lies within a few milliseconds of the others'. Whatever the host does on
// a longer scale (a neighbour on a hypervisor, a slower spell of the
// processor) falls on every setting's turns alike and cancels in their
// ratios, where separate processes one after the other each caught their
// own spell.
//
//   turn_bench --turn_in=FD --turn_out=FD --mix_file=FILE... [--turns=N]
//              [--passes=N] [--out=FILE]
//
// A turn begins when one byte can be read from --turn_in and ends by
// writing it to --turn_out (the next process's --turn_in). In a turn every
// mix, in the order given, gets one untimed pass (the caches are the last
// process's when a turn begins) and then a batch of --passes timed passes.
// So every batch is preceded alike, by another mix's batch, and none
// directly follows another process's batch of its own mix. That also
// keeps the branch predictors from learning a mix's sequence of sizes, as
// they do when one mix is replayed for milliseconds (copy_bench: 7 us a
// pass of a fleet mix on a Zen 5, here 19): a program's copies are not one
// sequence over and over. The first turn's read waits for whoever starts the ring;
// the last turn's write may find its reader gone.
//
// Output (--out, else standard output), one JSON object:
//   {"format": "korvastelino turns 1", "turns": N, "passes": N,
//    "turn_start_ns": [N, ...], "turn_end_ns": [N, ...]   (CLOCK_MONOTONIC,
//                                     one a turn, comparable across processes)
//    "mixes": [{"name": NAME, "copies": N, "pass_bytes": N,
//               "ns": [N, ...]}, ...]}   (each turn's batch, in turn order)

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_buffers.h"
#include "bench/flag_values.h"
#include "bench/paired_batches.h"
#include "bench/profile_mixes.h"
#include "bench/size_mixes.h"

namespace {

// As copy_bench's mixes, so that a mix is the same copies in both programs.
constexpr uint64_t kMixCopies = 4096;
// A fleet mix's pass lasts 15-40 us in turns on a Zen 5: a batch of 8 is
// long against the token's hand-over (a few microseconds), and a turn of
// the nine fleet mixes lasts about 2 ms.
constexpr uint64_t kDefaultPasses = 8;
constexpr uint64_t kDefaultTurns = 20;

struct Flags {
  int turnIn = -1;
  int turnOut = -1;
  uint64_t turns = kDefaultTurns;
  uint64_t passes = kDefaultPasses;
  const char* out = nullptr;
  std::vector<const char*> mixFiles;
};

bool Descriptor(const char* text, int* fd) {
  uint64_t value = 0;
  if (!FlagCount(text, &value) || value > 1000000) return false;
  *fd = static_cast<int>(value);
  return true;
}

bool ParseFlags(int argc, char** argv, Flags* flags) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v;
    bool ok = true;
    if ((v = FlagValue(a, "--turn_in="))) ok = Descriptor(v, &flags->turnIn);
    else if ((v = FlagValue(a, "--turn_out="))) ok = Descriptor(v, &flags->turnOut);
    else if ((v = FlagValue(a, "--turns="))) ok = FlagCount(v, &flags->turns) && flags->turns > 0;
    else if ((v = FlagValue(a, "--passes="))) ok = FlagCount(v, &flags->passes) && flags->passes > 0;
    else if ((v = FlagValue(a, "--out="))) flags->out = v;
    else if ((v = FlagValue(a, "--mix_file="))) flags->mixFiles.push_back(v);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "turn_bench: bad argument %s\n", a);
      return false;
    }
  }
  if (flags->turnIn < 0 || flags->turnOut < 0 || flags->mixFiles.empty()) {
    std::fprintf(stderr, "turn_bench: --turn_in=FD, --turn_out=FD and --mix_file=FILE are needed\n");
    return false;
  }
  return true;
}

uint64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// False when the ring is broken: the process before this one ended.
bool AwaitTurn(int fd) {
  char token;
  for (;;) {
    const ssize_t got = read(fd, &token, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

bool PassTurn(int fd, bool last) {
  const char token = 't';
  for (;;) {
    if (write(fd, &token, 1) == 1) return true;
    if (errno == EINTR) continue;
    // The process after this one may have ended after its own last turn.
    return last && errno == EPIPE;
  }
}

uint8_t* Written(uint64_t bytes, int fill) {
  const uint64_t rounded = (bytes + 4095) & ~uint64_t{4095};
  void* p = std::aligned_alloc(4096, rounded);
  if (p != nullptr) std::memset(p, fill, rounded);
  return static_cast<uint8_t*>(p);
}

void* LibraryCopy(void* destination, const void* source, uint64_t count) {
  return std::memcpy(destination, source, count);
}

void WriteList(FILE* out, const std::vector<uint64_t>& values) {
  std::fputc('[', out);
  for (size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s%llu", i ? ", " : "", static_cast<unsigned long long>(values[i]));
  std::fputc(']', out);
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!ParseFlags(argc, argv, &flags)) return 2;
  // The last write may find the next process gone; that is an error to see,
  // not a signal to die of.
  signal(SIGPIPE, SIG_IGN);

  std::vector<ProfileMix> mixes(flags.mixFiles.size());
  std::vector<std::vector<MixedCopy>> drawn;
  uint64_t largest = 0;
  for (size_t m = 0; m < mixes.size(); ++m) {
    std::string error;
    if (!ReadProfileMix(flags.mixFiles[m], &mixes[m], &error)) {
      std::fprintf(stderr, "turn_bench: %s\n", error.c_str());
      return 2;
    }
    drawn.push_back(DrawProfileCopies(mixes[m], kMixCopies, kBenchBufferBytes - kMaxMixOffset - 1));
    for (const MixedCopy& c : drawn.back()) largest = std::max<uint64_t>(largest, c.bytes);
  }
  // Only as much as the copies reach: the processes of a ring start one
  // after another on one processor, and each would otherwise write
  // hundreds of megabytes it never reads.
  const uint64_t bufferBytes = largest + kMaxMixOffset + 1;
  const std::unique_ptr<uint8_t, decltype(&std::free)> sourceBuffer(Written(bufferBytes, 0x5A),
                                                                     &std::free);
  const std::unique_ptr<uint8_t, decltype(&std::free)> destinationBuffer(
      Written(bufferBytes, 0xA5), &std::free);
  uint8_t* const source = sourceBuffer.get();
  uint8_t* const destination = destinationBuffer.get();
  if (source == nullptr || destination == nullptr) {
    std::fprintf(stderr, "turn_bench: could not allocate %llu bytes for the copies\n",
                 static_cast<unsigned long long>(bufferBytes));
    return 1;
  }

  std::vector<std::vector<uint64_t>> times(mixes.size());
  std::vector<uint64_t> starts, ends;
  for (uint64_t turn = 0; turn < flags.turns; ++turn) {
    if (!AwaitTurn(flags.turnIn)) {
      std::fprintf(stderr, "turn_bench: the ring was broken before turn %llu\n",
                   static_cast<unsigned long long>(turn + 1));
      return 1;
    }
    starts.push_back(MonotonicNanoseconds());
    for (size_t m = 0; m < mixes.size(); ++m) {
      const BatchWork work = {PairedWalk::kMix, destination, source, bufferBytes, 0,
                              drawn[m].data(), drawn[m].size()};
      uint64_t cursor = 0;
      RunBatch(LibraryCopy, work, drawn[m].size(), cursor);
      times[m].push_back(RunBatch(LibraryCopy, work, flags.passes * drawn[m].size(), cursor));
    }
    ends.push_back(MonotonicNanoseconds());
    if (!PassTurn(flags.turnOut, turn + 1 == flags.turns)) {
      std::fprintf(stderr, "turn_bench: the ring was broken after turn %llu: %s\n",
                   static_cast<unsigned long long>(turn + 1), std::strerror(errno));
      return 1;
    }
  }

  FILE* out = flags.out ? std::fopen(flags.out, "w") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "turn_bench: %s: %s\n", flags.out, std::strerror(errno));
    return 1;
  }
  std::fprintf(out, "{\"format\": \"korvastelino turns 1\", \"turns\": %llu, \"passes\": %llu,\n",
               static_cast<unsigned long long>(flags.turns),
               static_cast<unsigned long long>(flags.passes));
  std::fputs(" \"turn_start_ns\": ", out);
  WriteList(out, starts);
  std::fputs(",\n \"turn_end_ns\": ", out);
  WriteList(out, ends);
  std::fputs(",\n \"mixes\": [", out);
  for (size_t m = 0; m < mixes.size(); ++m) {
    uint64_t passBytes = 0;
    for (const MixedCopy& c : drawn[m]) passBytes += c.bytes;
    // Mix names are letters, digits, '_', '-' and '.': nothing to escape.
    std::fprintf(out, "%s\n  {\"name\": \"%s\", \"copies\": %zu, \"pass_bytes\": %llu, \"ns\": ",
                 m ? "," : "", mixes[m].name.c_str(), drawn[m].size(),
                 static_cast<unsigned long long>(passBytes));
    WriteList(out, times[m]);
    std::fputc('}', out);
  }
  std::fputs("]}\n", out);
  bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout && std::fclose(out) != 0) written = false;
  return written ? 0 : 1;
}
