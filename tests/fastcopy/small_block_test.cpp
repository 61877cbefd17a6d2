// CopySmallBlock: every count below 64, every placement, nothing touched
// outside the two ranges.

#include <gtest/gtest.h>

#include <cstring>

#include "fastcopy/copy_variants.h"
#include "tests/support/guarded_pages.h"

namespace {

constexpr uint64_t kLargestCount = 63;
constexpr uint8_t kUntouched = 0xEE;

void FillPattern(uint8_t* bytes, size_t count, uint8_t seed) {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 3));
}

// Offsets 0..63 cover every placement against 16-byte vectors and a cache line.
TEST(SmallBlockTest, CopiesEveryCountAtEveryPlacementAndNothingElse) {
  constexpr size_t kArea = 192;
  uint8_t source[kArea];
  uint8_t destination[kArea];
  FillPattern(source, kArea, 1);
  for (uint64_t count = 0; count <= kLargestCount; ++count) {
    for (size_t sourceOffset = 0; sourceOffset < 64; ++sourceOffset) {
      for (size_t destinationOffset = 0; destinationOffset < 64; ++destinationOffset) {
        std::memset(destination, kUntouched, kArea);
        uint8_t* const d = destination + destinationOffset;
        ASSERT_EQ(CopySmallBlock(d, source + sourceOffset, count), d);
        ASSERT_EQ(std::memcmp(d, source + sourceOffset, count), 0)
            << "count " << count << ", offsets " << sourceOffset << "/" << destinationOffset;
        for (size_t i = 0; i < kArea; ++i) {
          if (i >= destinationOffset && i < destinationOffset + count) continue;
          ASSERT_EQ(destination[i], kUntouched)
              << "byte " << i << " written; count " << count << ", offsets " << sourceOffset
              << "/" << destinationOffset;
        }
      }
    }
  }
}

// Ranges flush against inaccessible pages: a piece that reads or writes one
// byte too far, or a write into the read-only source, faults at once.
TEST(SmallBlockTest, StaysInsideRangesThatTouchGuardPages) {
  GuardedPages sourcePages(GuardedPages::PageSize());
  GuardedPages destinationPages(GuardedPages::PageSize());
  FillPattern(sourcePages.begin(), sourcePages.size(), 3);
  sourcePages.SetReadOnly(true);
  for (uint64_t count = 0; count <= kLargestCount; ++count) {
    SCOPED_TRACE(count);
    const uint8_t* const sources[] = {sourcePages.begin(), sourcePages.AtTop(count)};
    uint8_t* const destinations[] = {destinationPages.begin(), destinationPages.AtTop(count)};
    for (const uint8_t* s : sources) {
      for (uint8_t* d : destinations) {
        std::memset(destinationPages.begin(), kUntouched, destinationPages.size());
        EXPECT_EQ(CopySmallBlock(d, s, count), d);
        EXPECT_EQ(std::memcmp(d, s, count), 0);
      }
    }
  }
}

TEST(SmallBlockTest, CountZeroTouchesNoMemory) {
  GuardedPages pages(GuardedPages::PageSize());
  uint8_t* const unreachable = pages.begin() - 32;
  EXPECT_EQ(CopySmallBlock(unreachable, unreachable - 64, 0), unreachable);
}

// A destination below an overlapping source: each piece, the two halves of
// the 32-byte one included, must be read before it is written.
TEST(SmallBlockTest, CopiesToADestinationBelowAnOverlappingSource) {
  constexpr size_t kArea = 160;
  for (uint64_t count = 1; count <= kLargestCount; ++count) {
    for (size_t gap = 1; gap <= kLargestCount; ++gap) {
      uint8_t area[kArea];
      FillPattern(area, kArea, 7);
      uint8_t expected[kArea];
      std::memcpy(expected, area, kArea);
      std::memmove(expected + 8, expected + 8 + gap, count);
      EXPECT_EQ(CopySmallBlock(area + 8, area + 8 + gap, count), area + 8);
      ASSERT_EQ(std::memcmp(area, expected, kArea), 0) << "count " << count << ", gap " << gap;
    }
  }
}

}  // namespace
