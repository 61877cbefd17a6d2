#pragma once
// Two copy routines timed against each other in alternating short batches on
// the same buffers: a pair is one batch of each, in an order drawn for that
// pair, so that whatever the host does on a scale longer than a pair (clock
// changes, other work, the caches' state) falls on both alike and cancels in
// the pair's ratio.

#include <cstdint>
#include <vector>

#include "bench/size_mixes.h"

using PairedRoutine = void* (*)(void* destination, const void* source, uint64_t count);

enum class PairedWalk {
  kFixed,   // every copy of the block at the two starts
  kCyclic,  // the block walks the buffers; one walk shared by both sides
  kMix,     // copies of a drawn mix; both batches of a pair copy the same slice
};

struct BatchWork {
  PairedWalk walk;
  uint8_t* destination;
  const uint8_t* source;
  uint64_t bufferBytes;  // kFixed, kCyclic: how far the walk may go
  uint64_t blockBytes;   // kFixed, kCyclic
  const MixedCopy* mix;  // kMix: the drawn copies, offsets from the two starts
  uint64_t mixCount;
};

// One batch of copies, in nanoseconds of the monotonic clock. cursor is the
// walk's position (kCyclic, in bytes) or the next copy of the mix (kMix), and
// moves on by the batch; kFixed leaves it.
uint64_t RunBatch(PairedRoutine routine, const BatchWork& work, uint64_t copies,
                  uint64_t& cursor);

// The copies a batch needs to last about batchNanoseconds on the slower of
// the two routines, at least one. Runs batches of both, which warms the
// caches and predictors for the pairs that follow. *lasted (if given) is how
// long the slower side's last calibrating batch took, for that many copies
// when they are one.
uint64_t CopiesForBatch(PairedRoutine a, PairedRoutine b, const BatchWork& work,
                        uint64_t batchNanoseconds, uint64_t& cursor, uint64_t* lasted = nullptr);

// For each pair, 1 when B's batch comes first: a fair coin per pair from the
// seed, the same for the same seed.
std::vector<uint8_t> DrawPairOrder(uint64_t seed, uint64_t pairs);

struct PairedTimes {
  std::vector<uint64_t> a;  // nanoseconds of each pair's batch of A
  std::vector<uint64_t> b;
};

// One pair per entry of bFirst, each batch of copies copies. A and B may be
// one routine (an A/A control): the pairs are timed the same way.
PairedTimes TimePairs(PairedRoutine a, PairedRoutine b, const BatchWork& work, uint64_t copies,
                      const std::vector<uint8_t>& bFirst, uint64_t& cursor);

// The median over pairs of b[i] / a[i] (the mean of the middle two for an
// even count); 0 when there is no pair or a time is 0.
double MedianPairRatio(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);
