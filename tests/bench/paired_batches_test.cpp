// The pairing of paired_bench: the drawn orders, each pair's batches run in
// its order on the walk both sides share, and the trial's figure, the median
// of the pairs' ratios.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/paired_batches.h"

namespace {

// Which side copied, where and how much, call by call.
struct Call {
  char side;
  uint64_t destinationOffset;
  uint64_t bytes;
};
std::vector<Call> gCalls;
uint8_t* gBase = nullptr;

void* Record(char side, void* destination, uint64_t count) {
  gCalls.push_back({side, static_cast<uint64_t>(static_cast<uint8_t*>(destination) - gBase), count});
  return destination;
}
void* SideA(void* destination, const void*, uint64_t count) { return Record('A', destination, count); }
void* SideB(void* destination, const void*, uint64_t count) { return Record('B', destination, count); }

std::vector<uint8_t> gDestination(1 << 16);
std::vector<uint8_t> gSource(1 << 16);

BatchWork Work(PairedWalk walk, uint64_t bufferBytes, uint64_t blockBytes,
               const std::vector<MixedCopy>* mix = nullptr) {
  gBase = gDestination.data();
  return {walk, gDestination.data(), gSource.data(), bufferBytes, blockBytes,
          mix ? mix->data() : nullptr, mix ? mix->size() : 0};
}

TEST(PairOrder, FairCoinPerPairRepeatableBySeed) {
  const std::vector<uint8_t> order = DrawPairOrder(7, 10000);
  EXPECT_EQ(order, DrawPairOrder(7, 10000));
  EXPECT_NE(order, DrawPairOrder(8, 10000));
  uint64_t bFirst = 0, repeats = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_LE(order[i], 1);
    bFirst += order[i];
    if (i > 0) repeats += order[i] == order[i - 1];
  }
  // Neither always one side first nor a strict alternation: about half
  // each way, and about half the pairs in the order of the one before.
  EXPECT_NEAR(bFirst / 10000.0, 0.5, 0.03);
  EXPECT_NEAR(repeats / 9999.0, 0.5, 0.03);
  // The first pair's order varies with the seed too.
  uint64_t firstB = 0;
  for (uint64_t seed = 1; seed <= 64; ++seed) firstB += DrawPairOrder(seed, 1)[0];
  EXPECT_GT(firstB, 16u);
  EXPECT_LT(firstB, 48u);
}

TEST(TimePairs, EachPairRunsBothBatchesInItsDrawnOrder) {
  const BatchWork work = Work(PairedWalk::kFixed, 4096, 64);
  const std::vector<uint8_t> order = DrawPairOrder(11, 40);
  gCalls.clear();
  uint64_t cursor = 0;
  const PairedTimes times = TimePairs(SideA, SideB, work, 3, order, cursor);
  ASSERT_EQ(times.a.size(), order.size());
  ASSERT_EQ(times.b.size(), order.size());
  ASSERT_EQ(gCalls.size(), order.size() * 6);
  std::string expected, seen;
  for (const uint8_t first : order) expected += first ? "BBBAAA" : "AAABBB";
  for (const Call& call : gCalls) {
    seen += call.side;
    EXPECT_EQ(call.destinationOffset, 0u);
    EXPECT_EQ(call.bytes, 64u);
  }
  EXPECT_EQ(seen, expected);
}

TEST(TimePairs, CyclicWalkGoesOnAcrossSidesAndMixPairsCopyOneSlice) {
  // Cyclic: one walk of 4 blocks for both sides, so the second batch of a
  // pair never copies the blocks the first has just copied.
  const BatchWork cyclic = Work(PairedWalk::kCyclic, 4 * 1024, 1024);
  gCalls.clear();
  uint64_t cursor = 0;
  TimePairs(SideA, SideB, cyclic, 1, {0, 1, 1, 0}, cursor);
  std::vector<uint64_t> positions;
  for (const Call& call : gCalls) positions.push_back(call.destinationOffset);
  EXPECT_EQ(positions, (std::vector<uint64_t>{0, 1024, 2048, 3072, 0, 1024, 2048, 3072}));
  EXPECT_EQ(cursor, 0u);

  // A mix: both batches of a pair copy the same copies, and the next pair
  // the ones after them, wrapping at the end of the mix.
  const std::vector<MixedCopy> mix = {{10, 1, 2}, {20, 3, 4}, {30, 5, 6}};
  const BatchWork mixed = Work(PairedWalk::kMix, 0, 0, &mix);
  gCalls.clear();
  cursor = 0;
  TimePairs(SideA, SideB, mixed, 2, {1, 0}, cursor);
  std::vector<uint64_t> bytes;
  std::string sides;
  for (const Call& call : gCalls) {
    bytes.push_back(call.bytes);
    sides += call.side;
  }
  EXPECT_EQ(sides, "BBAAAABB");
  EXPECT_EQ(bytes, (std::vector<uint64_t>{10, 20, 10, 20, 30, 10, 30, 10}));
  EXPECT_EQ(gCalls[0].destinationOffset, 2u);
  EXPECT_EQ(cursor, 1u);
}

TEST(TimePairs, ControlPairsOneRoutineWithItselfInBothSlots) {
  const BatchWork work = Work(PairedWalk::kFixed, 4096, 64);
  gCalls.clear();
  uint64_t cursor = 0;
  const PairedTimes times = TimePairs(SideA, SideA, work, 1000, DrawPairOrder(3, 9), cursor);
  EXPECT_EQ(gCalls.size(), 9u * 2000u);
  for (const Call& call : gCalls) ASSERT_EQ(call.side, 'A');
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_GT(times.a[i], 0u);
    EXPECT_GT(times.b[i], 0u);
  }
  EXPECT_GT(MedianPairRatio(times.a, times.b), 0);
}

TEST(CopiesForBatch, AtLeastOneCopyAndMoreForShorterCopies) {
  const BatchWork work = Work(PairedWalk::kFixed, 4096, 64);
  uint64_t cursor = 0;
  const uint64_t shortBatch = CopiesForBatch(SideA, SideB, work, 1, cursor);
  EXPECT_GE(shortBatch, 1u);
  gCalls.reserve(1 << 20);
  const uint64_t longBatch = CopiesForBatch(SideA, SideB, work, 200000, cursor);
  EXPECT_GT(longBatch, shortBatch);
  gCalls.clear();
}

TEST(MedianPairRatio, MedianOfEachPairsOwnRatio) {
  struct Case {
    std::vector<uint64_t> a, b;
    double median;
  } cases[] = {
      {{100}, {110}, 1.1},
      {{100, 100, 100}, {90, 300, 110}, 1.1},            // odd: the middle ratio
      {{100, 100, 100, 100}, {90, 120, 110, 500}, 1.15},  // even: the middle two's mean
      {{10, 1000, 100000}, {11, 1100, 110000}, 1.1},     // a drift shared by a pair cancels
      {{100, 200, 400}, {100, 200, 400}, 1.0},           // A/A with equal batches
      {{100, 200, 400}, {150, 180, 400}, 1.0},           // not the ratio of the medians (0.9)
      {{}, {}, 0},
      {{100, 0}, {100, 100}, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(MedianPairRatio(c.a, c.b), c.median);
  // Swapping the sides gives the reciprocal for an odd count.
  const std::vector<uint64_t> a = {100, 130, 90, 250, 120}, b = {120, 110, 100, 240, 150};
  EXPECT_DOUBLE_EQ(MedianPairRatio(a, b) * MedianPairRatio(b, a), 1.0);
}

}  // namespace
