// Mixes read from files: what a mix file may hold, and copies drawn from it
// with the sizes and alignments it weights, nothing else, the same each time.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "bench/profile_mixes.h"

namespace {

// Divisible by 8, so the weights below give whole expected counts.
constexpr uint64_t kDraws = 65536;
constexpr uint64_t kLargest = uint64_t{1} << 20;

// A failed parse is recorded but does not stop the test; the caller then goes on with whatever the
// mix holds, which is why sizes are asserted before indexing.
ProfileMix Parsed(const std::string& text) {
  ProfileMix mix;
  std::string error;
  EXPECT_TRUE(ParseProfileMix(text, "test.mix", &mix, &error)) << error;
  return mix;
}

TEST(ProfileMixesTest, ReadsNameSizesAndAlignments) {
  const ProfileMix mix = Parsed(
      "korvastelino mix 1\nname profile_gzip-9\nsize 0 0 0.25\nsize 8 8 0\n"
      "size 4097 8192 3\n\nalign 0 63 2\nalign 5 7 0\n");
  EXPECT_EQ(mix.name, "profile_gzip-9");
  ASSERT_EQ(mix.sizes.size(), 2u);  // weight 0 is left out
  // Index 1 is the third size line, because the 8 to 8 line before it was dropped.
  EXPECT_EQ(mix.sizes[1].from, 4097u);
  EXPECT_EQ(mix.sizes[1].to, 8192u);
  EXPECT_DOUBLE_EQ(mix.sizes[1].weight, 3.0);
  ASSERT_EQ(mix.alignments.size(), 1u);
  EXPECT_EQ(mix.alignments[0].destination, 0);
  EXPECT_EQ(mix.alignments[0].source, 63);
}

// Each case has one fault, and the message must name the place. An expected text that starts with
// a colon carries a line number and follows the file name directly, as in "test.mix:3: size";
// faults of the whole file have no line and read "test.mix: no name line".
TEST(ProfileMixesTest, RefusesFaultyFilesWithTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"korvastelino mix 2\nname a\nsize 1 1 1\n", ":1: not a mix"},
      {"korvastelino mix 1\nname a/b\nsize 1 1 1\n", ":2: a name"},
      {"korvastelino mix 1\nname a\nsize 9 8 1\n", ":3: size FROM TO WEIGHT"},
      {"korvastelino mix 1\nname a\nsize 1 1 -1\n", ":3: size FROM TO WEIGHT"},
      {"korvastelino mix 1\nname a\nsize 1 1 nan\n", ":3: size FROM TO WEIGHT"},
      {"korvastelino mix 1\nname a\nsize 1 1 1\nalign 64 0 1\n", ":4: align"},
      {"korvastelino mix 1\nname a\nsize 1 1 1 9\n", ":3: more words"},
      {"korvastelino mix 1\nname a\nsizes 1 1 1\n", ":3: unknown line"},
      {"korvastelino mix 1\nsize 1 1 1\n", "no name line"},
      {"korvastelino mix 1\nname a\nsize 1 1 0\n", "no size with a weight"},
  };
  for (const auto& [text, expected] : cases) {
    ProfileMix mix;
    std::string error;
    EXPECT_FALSE(ParseProfileMix(text, "test.mix", &mix, &error)) << text;
    EXPECT_NE(error.find(std::string("test.mix") + (expected[0] == ':' ? "" : ": ") + expected),
              std::string::npos)
        << text << " -> " << error;
  }
}

TEST(ProfileMixesTest, DrawsSizesByTheirWeightsAndOnlyThem) {
  const ProfileMix mix = Parsed(
      "korvastelino mix 1\nname weights\nsize 0 0 1\nsize 16 16 3\nsize 100 103 4\n");
  std::map<uint32_t, uint64_t> seen;
  for (const MixedCopy& c : DrawProfileCopies(mix, kDraws, kLargest)) {
    ++seen[c.bytes];
    EXPECT_LE(c.sourceOffset, kMaxMixOffset);
    EXPECT_LE(c.destinationOffset, kMaxMixOffset);
  }
  // The weights sum to 8. Size 16 gets 3/8 of the draws, 24576, while the weight 4 of the range is
  // shared evenly by its four sizes, 8192 each.
  std::map<uint32_t, uint64_t> expected = {{0, kDraws / 8}, {16, 3 * kDraws / 8},
                                           {100, kDraws / 8}, {101, kDraws / 8},
                                           {102, kDraws / 8}, {103, kDraws / 8}};
  // With equal numbers of sizes, an unexpected one could only hide by replacing an expected one,
  // and that one would then count 0 in the loop below.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [size, count] : expected) {
    EXPECT_NEAR(static_cast<double>(seen[size]), static_cast<double>(count), count * 0.05)
        << "size " << size;
  }
}

TEST(ProfileMixesTest, DrawsTheRecordedAlignmentsOrUniformOffsets) {
  const ProfileMix aligned = Parsed(
      "korvastelino mix 1\nname aligned\nsize 64 64 1\nalign 0 0 3\nalign 3 17 1\n");
  uint64_t both = 0;
  for (const MixedCopy& c : DrawProfileCopies(aligned, kDraws, kLargest)) {
    const bool zero = c.destinationOffset == 0 && c.sourceOffset == 0;
    ASSERT_TRUE(zero || (c.destinationOffset == 3 && c.sourceOffset == 17));
    both += zero;
  }
  // Weights 3 and 1 give the zero pair three quarters of the draws: 49152, give or take about
  // 1311.
  EXPECT_NEAR(static_cast<double>(both), 0.75 * kDraws, 0.02 * kDraws);

  const ProfileMix plain = Parsed("korvastelino mix 1\nname plain\nsize 64 64 1\n");
  std::map<int, uint64_t> offsets;
  // Without align lines the offsets must spread over all pairs. The key packs a pair into one
  // number, source 3 and destination 5 giving 197. At 16 draws per pair on average, hardly any
  // pair should stay unseen.
  for (const MixedCopy& c : DrawProfileCopies(plain, kDraws, kLargest))
    ++offsets[c.sourceOffset * 64 + c.destinationOffset];
  EXPECT_GT(offsets.size(), 4000u);  // of 4096 pairs
}

TEST(ProfileMixesTest, SameCopiesOnEveryDrawAndCutToTheLargest) {
  // Half the weight lies on sizes above 2 MiB, all beyond the 1 MiB limit. The other range ends at
  // 4096, so a copy of exactly kLargest bytes can only come from cutting, and about 2048 of the
  // 4096 draws should be such copies.
  const ProfileMix mix =
      Parsed("korvastelino mix 1\nname cut\nsize 1 4096 1\nsize 2097153 4194304 1\n");
  const auto first = DrawProfileCopies(mix, 4096, kLargest);
  const auto second = DrawProfileCopies(mix, 4096, kLargest);
  ASSERT_EQ(first.size(), 4096u);
  uint64_t cut = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].bytes, second[i].bytes);
    ASSERT_EQ(first[i].sourceOffset, second[i].sourceOffset);
    ASSERT_EQ(first[i].destinationOffset, second[i].destinationOffset);
    ASSERT_LE(first[i].bytes, kLargest);
    cut += first[i].bytes == kLargest;
  }
  EXPECT_NEAR(static_cast<double>(cut), 2048.0, 150.0);
  // Only the name differs, so differing draws show that the name feeds the seed.
  ProfileMix renamed = mix;
  renamed.name = "other";
  const auto other = DrawProfileCopies(renamed, 4096, kLargest);
  // Cut copies are left out because they would agree by chance in about a quarter of the
  // positions. Among the rest, independent draws agree less than once on average, whereas a shared
  // seed would give about 2048 matches.
  uint64_t same = 0;
  for (size_t i = 0; i < other.size(); ++i)
    same += other[i].bytes == first[i].bytes && other[i].bytes < kLargest;
  EXPECT_LT(same, 20u);  // each mix its own seed
}

}  // namespace
