// The size mixes: the four laws and ranges the lab reports, sizes and
// offsets inside them and spread over them, the same copies on every draw.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/size_mixes.h"

namespace {

// Draws batches of copies from the size mixes with DrawMixedCopies and checks them as statistics:
// range, coverage, mean and octave counts, then repeatability. MixNamed finds a mix by name for
// the tests that need a particular one; the others loop over kSizeMixes. The batch must be large
// enough for the tolerances: 65536 draws give about 16 hits per size in uniform_1_4096 and about
// 1024 per offset.
constexpr uint64_t kDraws = 65536;

const SizeMix& MixNamed(const char* name) {
  for (const SizeMix& mix : kSizeMixes)
    if (std::strcmp(mix.name, name) == 0) return mix;
  // ADD_FAILURE records the failure without ending the test, so a reference must still be
  // returned; the checks that follow then run on the first mix.
  ADD_FAILURE() << "no mix " << name;
  return kSizeMixes[0];
}

TEST(SizeMixesTest, OffersTheFourMixesOfTheLab) {
  struct Expected {
    const char* name;
    SizeLaw law;
    uint32_t largest;
  };
  const Expected expected[] = {{"uniform_1_64", SizeLaw::kUniform, 64},
                               {"uniform_1_256", SizeLaw::kUniform, 256},
                               {"uniform_1_4096", SizeLaw::kUniform, 4096},
                               {"loguniform_1_65536", SizeLaw::kLogUniform, 65536}};
  for (const Expected& e : expected) {
    const SizeMix& mix = MixNamed(e.name);
    EXPECT_EQ(mix.law, e.law) << e.name;
    EXPECT_EQ(mix.largest, e.largest) << e.name;
  }
}

TEST(SizeMixesTest, DrawsEverySizeAndOffsetInRangeAndNothingOutside) {
  for (const SizeMix& mix : kSizeMixes) {
    const auto copies = DrawMixedCopies(mix, kDraws);
    ASSERT_EQ(copies.size(), kDraws);
    uint32_t smallest = ~0u, largest = 0;
    bool sourceOffsetSeen[64] = {}, destinationOffsetSeen[64] = {};
    for (const MixedCopy& c : copies) {
      smallest = std::min(smallest, c.bytes);
      largest = std::max(largest, c.bytes);
      // These asserts must precede the array writes below, since the offsets are used as indices
      // into 64 slots.
      ASSERT_LE(c.sourceOffset, kMaxMixOffset);
      ASSERT_LE(c.destinationOffset, kMaxMixOffset);
      sourceOffsetSeen[c.sourceOffset] = destinationOffsetSeen[c.destinationOffset] = true;
    }
    EXPECT_EQ(smallest, 1u) << mix.name;
    EXPECT_LE(largest, mix.largest) << mix.name;
    // Both ends come up: the top of the range within its last 1/64.
    EXPECT_GE(largest, mix.largest - mix.largest / 64) << mix.name;
    for (int offset = 0; offset < 64; ++offset) {
      EXPECT_TRUE(sourceOffsetSeen[offset]) << mix.name << ", source offset " << offset;
      EXPECT_TRUE(destinationOffsetSeen[offset]) << mix.name << ", destination offset " << offset;
    }
  }
}

TEST(SizeMixesTest, SpreadsSizesByTheirLaw) {
  // Uniform: the mean is the middle of the range.
  for (const char* name : {"uniform_1_64", "uniform_1_256", "uniform_1_4096"}) {
    const SizeMix& mix = MixNamed(name);
    double sum = 0;
    for (const MixedCopy& c : DrawMixedCopies(mix, kDraws)) sum += c.bytes;
    // For a largest size of 64 the mean must be within 1.28 of 32.5; dividing by 2.0 keeps the
    // half.
    EXPECT_NEAR(sum / kDraws, (mix.largest + 1) / 2.0, mix.largest * 0.02) << name;
  }
  // Log-uniform: every octave [2^k, 2^(k+1)) equally often, about 1/16.
  uint64_t octaves[17] = {};
  for (const MixedCopy& c : DrawMixedCopies(MixNamed("loguniform_1_65536"), kDraws)) {
    int octave = 0;
    while ((uint64_t{2} << octave) <= c.bytes) ++octave;
    // Size 1 lands in octave 0, 2 and 3 in octave 1, and 65536 alone in octave 16. That is why
    // there are 17 slots, and why the loop below checks only 16.
    ++octaves[octave];
  }
  for (int k = 0; k < 16; ++k) {
    // The bounds are 3072 and 5120 around the expected 4096.
    EXPECT_GT(octaves[k], kDraws / 16 * 3 / 4) << "octave from " << (1u << k);
    EXPECT_LT(octaves[k], kDraws / 16 * 5 / 4) << "octave from " << (1u << k);
  }
}

TEST(SizeMixesTest, DrawsTheSameCopiesEveryTime) {
  for (const SizeMix& mix : kSizeMixes) {
    const auto first = DrawMixedCopies(mix, 1000);
    const auto second = DrawMixedCopies(mix, 1000);
    // Equal lengths keep the memcmp below inside both arrays.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(MixedCopy)), 0)
        << mix.name;
  }
}

}  // namespace
