// The block routines of the three tables called directly, and the two
// general-purpose-register copies: CopyTailBytes, with which every block
// routine ends, and CopySmallBlockWords.

#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/guarded_pages.h"

namespace {

constexpr uint8_t kUntouched = 0xE7;

void FillSource(uint8_t* bytes, size_t count, uint32_t seed) {
  FillPattern(bytes, count, seed, kUntouched);
}

// The destination range holds the source bytes and every other byte of the
// destination pages is still kUntouched; the range is then reset.
testing::AssertionResult CopiedExactly(GuardedPages& destination, uint8_t* to, const uint8_t* from,
                                       uint64_t count) {
  if (std::memcmp(to, from, count) != 0) return testing::AssertionFailure() << "wrong bytes";
  for (uint8_t* at = destination.begin(); at != destination.end(); ++at) {
    if ((at < to || at >= to + count) && *at != kUntouched) {
      return testing::AssertionFailure()
             << "byte " << (at - to) << " from the destination start written";
    }
  }
  std::memset(to, kUntouched, count);
  return testing::AssertionSuccess();
}

struct BlockTable {
  const char* name;
  const BlockRoutine* routines;
  bool needsSsse3;
};

const BlockTable kTables[] = {
    {"ByteAlign", ByteAlignBlockTable.data(), true},
    {"Shift", ShiftBlockTable.data(), false},
    {"Streaming", StreamingBlockTable.data(), false},
};

// The highest source start that is m past a multiple of 16 and leaves count
// bytes below the upper guard page: the last byte is in the last aligned block.
const uint8_t* HighestWithMisalignment(const GuardedPages& pages, uint64_t count, uint64_t m) {
  const uint8_t* const top = pages.AtTop(count);
  return top - ((reinterpret_cast<uintptr_t>(top) - m) & 15);
}

class BlockTableTest : public testing::TestWithParam<BlockTable> {
 protected:
  void SetUp() override {
    if (GetParam().needsSsse3 && !__builtin_cpu_supports("ssse3")) {
      GTEST_SKIP() << "PALIGNR needs SSSE3, which this host lacks";
    }
  }
};

// Each source range lies once at the bottom of its pages (its first aligned
// block is the first of the page) and once at the top (its last byte is in
// the page's last aligned block), so a load of one block too many on either
// side faults.
TEST_P(BlockTableTest, CopiesEveryMisalignmentAndTailWithinTheSourcePages) {
  constexpr uint64_t kMainParts[] = {32, 64, 96, 256};
  constexpr uint64_t kDestinationStart = 64;
  GuardedPages source(4096);
  GuardedPages destination(4096);
  FillSource(source.begin(), source.size(), 5);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kUntouched, destination.size());
  uint8_t* const to = destination.begin() + kDestinationStart;
  int marker = 0;
  for (const uint64_t mainBytes : kMainParts) {
    for (uint64_t m = 0; m < 16; ++m) {
      for (uint64_t tailBytes = 0; tailBytes < 32; ++tailBytes) {
        const uint64_t count = mainBytes + tailBytes;
        const uint8_t* const lowest = source.begin() + m;
        const uint8_t* const highest = HighestWithMisalignment(source, count, m);
        for (const uint8_t* from : {lowest, highest}) {
          ASSERT_EQ(reinterpret_cast<uintptr_t>(from) & 15, m);
          void* const result =
              GetParam().routines[m](to, from - m, m, mainBytes, tailBytes, &marker);
          ASSERT_EQ(result, &marker) << "the caller's destination is the result";
          ASSERT_TRUE(CopiedExactly(destination, to, from, count))
              << "m " << m << ", n " << mainBytes << ", t " << tailBytes << ", source "
              << (from == lowest ? "at the bottom" : "at the top") << " of its pages";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTables, BlockTableTest, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<BlockTable>& info) {
                           return std::string(info.param.name);
                         });

// The reference realigned block for the whole-element misalignments, made the
// byte-shift way: P down by m bytes OR Q up by 16 - m.
template <int kM>
__m128i ByteShiftForm(const uint8_t* p) {
  const __m128i lower = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i upper = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16));
  return _mm_or_si128(_mm_srli_si128(lower, kM), _mm_slli_si128(upper, 16 - kM));
}

using ByteShiftRoutine = __m128i (*)(const uint8_t*);

// The m = 4, 8 and 12 routines move 32-bit elements with floating-point
// instructions. The source words are bit patterns that any arithmetic or
// conversion on the way would change: signalling and quiet NaNs, denormals
// and negative zero.
TEST(ElementShuffleTest, GivesTheBytesOfTheByteShiftForm) {
  struct Shuffle {
    uint64_t m;
    ByteShiftRoutine reference;
  };
  const Shuffle kShuffles[] = {
      {4, ByteShiftForm<4>}, {8, ByteShiftForm<8>}, {12, ByteShiftForm<12>}};
  const BlockRoutine* const kShuffleTables[] = {ShiftBlockTable.data(), StreamingBlockTable.data()};
  constexpr uint32_t kSpecialWords[] = {0x7F800001u, 0xFFC00000u, 0x00000001u, 0x80000000u,
                                        0x7FFFFFFFu, 0x807FFFFFu, 0xFF800000u, 0x7FBFFFFFu};
  constexpr uint64_t kBlocks = 16;
  alignas(16) uint32_t words[4 * kBlocks];
  // The first two blocks hold the words exactly; later ones carry their
  // index in mantissa bits, so that no two blocks are alike.
  for (uint64_t i = 0; i < 4 * kBlocks; ++i) {
    words[i] = kSpecialWords[i % 8] ^ static_cast<uint32_t>(i / 8 << 8);
  }
  const uint8_t* const aligned = reinterpret_cast<const uint8_t*>(words);
  alignas(16) uint8_t destination[16 * kBlocks];
  alignas(16) uint8_t expected[16 * kBlocks];
  int marker = 0;
  for (const BlockRoutine* table : kShuffleTables) {
    for (const Shuffle& shuffle : kShuffles) {
      for (const uint64_t mainBytes : {32, 128}) {
        for (const uint64_t tailBytes : {0, 12, 16, 28, 31}) {
          const uint64_t count = mainBytes + tailBytes;
          const uint64_t wholeBlocks = count / 16;
          for (uint64_t j = 0; j < wholeBlocks; ++j) {
            _mm_store_si128(reinterpret_cast<__m128i*>(expected + 16 * j),
                            shuffle.reference(aligned + 16 * j));
          }
          // The last bytes come from CopyTailBytes, one plain move each.
          std::memcpy(expected + 16 * wholeBlocks, aligned + 16 * wholeBlocks + shuffle.m,
                      count % 16);
          std::memset(destination, kUntouched, sizeof destination);
          ASSERT_EQ(
              table[shuffle.m](destination, aligned, shuffle.m, mainBytes, tailBytes, &marker),
              &marker);
          ASSERT_EQ(std::memcmp(destination, expected, count), 0)
              << (table == ShiftBlockTable.data() ? "ShiftBlockTable" : "StreamingBlockTable") << ", m "
              << shuffle.m << ", n " << mainBytes << ", t " << tailBytes;
          ASSERT_EQ(destination[count], kUntouched);
        }
      }
    }
  }
}

// Ranges at the bottom and the top of their pages, and at every alignment
// modulo 16 of both in between, for every count from 0 to `largest`.
// `copy` answers whether the routine returned what it should.
using CopyUnderTest = std::function<bool(uint8_t* to, const uint8_t* from, uint64_t count)>;

void CheckEveryCountAndPlacement(uint64_t largest, const CopyUnderTest& copy) {
  GuardedPages source(4096);
  GuardedPages destination(4096);
  FillSource(source.begin(), source.size(), 9);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kUntouched, destination.size());
  struct Placement {
    uint8_t* to;
    const uint8_t* from;
  };
  for (uint64_t count = 0; count <= largest; ++count) {
    std::vector<Placement> placements = {
        {destination.begin(), source.begin()},
        {destination.AtTop(count), source.AtTop(count)},
    };
    for (uint64_t toOffset = 0; toOffset < 16; ++toOffset) {
      for (uint64_t fromOffset = 0; fromOffset < 16; ++fromOffset) {
        placements.push_back(
            {destination.begin() + 256 + toOffset, source.begin() + 256 + fromOffset});
      }
    }
    for (const Placement& p : placements) {
      const std::string where = "count " + std::to_string(count) + ", destination at page offset " +
                                std::to_string(p.to - destination.begin()) +
                                ", source at page offset " +
                                std::to_string(p.from - source.begin());
      ASSERT_TRUE(copy(p.to, p.from, count)) << "wrong result; " << where;
      ASSERT_TRUE(CopiedExactly(destination, p.to, p.from, count)) << where;
    }
  }
}

TEST(TailBytesTest, CopiesEveryCountAndReturnsTheCallersDestination) {
  int marker = 0;
  CheckEveryCountAndPlacement(15, [&](uint8_t* to, const uint8_t* from, uint64_t count) {
    return CopyTailBytes(to, from, count, &marker) == &marker;
  });
}

TEST(SmallBlockWordsTest, CopiesEveryCountBelow64AndReturnsTheDestination) {
  CheckEveryCountAndPlacement(63, [](uint8_t* to, const uint8_t* from, uint64_t count) {
    return CopySmallBlockWords(to, from, count) == to;
  });
}

}  // namespace
