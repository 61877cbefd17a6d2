#include "bench/paired_batches.h"

#include <algorithm>
#include <chrono>

namespace {

// The volatile read hides which routine runs, so that the compiler cannot
// expand a copy in place; the empty asm keeps each copy and its result.
PairedRoutine Opaque(PairedRoutine routine) {
  volatile PairedRoutine opaque = routine;
  return opaque;
}

inline void Keep(void* result) { asm volatile("" : : "r"(result) : "memory"); }

uint64_t Now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

uint64_t RunBatch(PairedRoutine routine, const BatchWork& work, uint64_t copies,
                  uint64_t& cursor) {
  const PairedRoutine copy = Opaque(routine);
  uint64_t position = cursor;
  const uint64_t start = Now();
  switch (work.walk) {
    case PairedWalk::kFixed:
      for (uint64_t i = 0; i < copies; ++i)
        Keep(copy(work.destination, work.source, work.blockBytes));
      break;
    case PairedWalk::kCyclic: {
      const uint64_t lastPosition = work.bufferBytes - work.blockBytes;
      for (uint64_t i = 0; i < copies; ++i) {
        Keep(copy(work.destination + position, work.source + position, work.blockBytes));
        position += work.blockBytes;
        if (position > lastPosition) position = 0;
      }
      break;
    }
    case PairedWalk::kMix:
      for (uint64_t i = 0; i < copies; ++i) {
        const MixedCopy& c = work.mix[position];
        Keep(copy(work.destination + c.destinationOffset, work.source + c.sourceOffset, c.bytes));
        if (++position == work.mixCount) position = 0;
      }
      break;
  }
  const uint64_t elapsed = Now() - start;
  cursor = position;
  return elapsed;
}

uint64_t CopiesForBatch(PairedRoutine a, PairedRoutine b, const BatchWork& work,
                        uint64_t batchNanoseconds, uint64_t& cursor, uint64_t* lasted) {
  // Doubled until a batch lasts a quarter of the aim, then scaled to it:
  // short batches are mostly the clock's own cost and would misjudge it.
  uint64_t copies = 1;
  for (;;) {
    const uint64_t slower = std::max(RunBatch(a, work, copies, cursor),
                                     RunBatch(b, work, copies, cursor));
    if (lasted != nullptr) *lasted = slower;
    if (slower >= batchNanoseconds / 4 || copies >= (uint64_t{1} << 40)) {
      if (slower == 0) return copies;
      const double scaled = static_cast<double>(copies) * batchNanoseconds / slower;
      return std::max<uint64_t>(1, static_cast<uint64_t>(scaled + 0.5));
    }
    copies *= 2;
  }
}

std::vector<uint8_t> DrawPairOrder(uint64_t seed, uint64_t pairs) {
  std::vector<uint8_t> bFirst(pairs);
  uint64_t state = seed;
  for (uint8_t& first : bFirst) first = static_cast<uint8_t>(NextMixRandom(state) >> 63);
  return bFirst;
}

PairedTimes TimePairs(PairedRoutine a, PairedRoutine b, const BatchWork& work, uint64_t copies,
                      const std::vector<uint8_t>& bFirst, uint64_t& cursor) {
  PairedTimes times;
  times.a.reserve(bFirst.size());
  times.b.reserve(bFirst.size());
  for (const uint8_t first : bFirst) {
    const uint64_t start = cursor;
    const PairedRoutine one = first ? b : a;
    const PairedRoutine other = first ? a : b;
    const uint64_t oneTime = RunBatch(one, work, copies, cursor);
    // A mix's two batches copy the same slice; a cyclic walk goes on, so
    // that the second side never finds the first side's blocks in the cache.
    if (work.walk == PairedWalk::kMix) cursor = start;
    const uint64_t otherTime = RunBatch(other, work, copies, cursor);
    times.a.push_back(first ? otherTime : oneTime);
    times.b.push_back(first ? oneTime : otherTime);
  }
  return times;
}

double MedianPairRatio(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  const size_t pairs = std::min(a.size(), b.size());
  std::vector<double> ratios;
  ratios.reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    if (a[i] == 0 || b[i] == 0) return 0;
    ratios.push_back(static_cast<double>(b[i]) / static_cast<double>(a[i]));
  }
  if (ratios.empty()) return 0;
  const size_t middle = ratios.size() / 2;
  std::nth_element(ratios.begin(), ratios.begin() + middle, ratios.end());
  if (ratios.size() % 2 == 1) return ratios[middle];
  const double upper = ratios[middle];
  const double lower = *std::max_element(ratios.begin(), ratios.begin() + middle);
  return (lower + upper) / 2;
}
