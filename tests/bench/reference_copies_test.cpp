// The benchmark's reference copies against the source bytes: every count up
// to 300 at every source and destination alignment modulo 64, larger counts
// around the 128-byte pass at fewer alignments, sources that end at or start
// after an inaccessible page, and canaries on both sides of the destination.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bench/reference_copies.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/canary_check.h"
#include "tests/support/guarded_pages.h"

namespace {

using Copy = void* (*)(void* destination, const void* source, uint64_t count);

struct Reference {
  const char* name;
  Copy copy;
  bool needsAvx;
};

void PrintTo(const Reference& reference, std::ostream* out) { *out << reference.name; }

const Reference kReferences[] = {
    {"RepMovsb", CopyRepMovsb, false},
    {"Unrolled256", CopyUnrolled256, true},
    {"Stream256", CopyStream256, true},
};

constexpr uint64_t kSweptCounts = 300;
constexpr uint64_t kSweptAlignments = 64;
// Around whole passes of 128 bytes, a page, and sizes the benchmark times
// that take the streaming loop for many passes.
const uint64_t kLargerCounts[] = {383,  384,  385,   4095,   4096,   4097,
                                  4224, 65599, 1048576, 1048576 + 77};
constexpr uint64_t kLargestCount = 1048576 + 77;
const uint64_t kLargerAlignments[] = {0, 1, 15, 31, 32, 33, 63};
constexpr uint64_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xC5;

class ReferenceCopyTest : public testing::TestWithParam<Reference> {
 protected:
  void SetUp() override {
    // The runtime's AVX bit is set only when the operating system saves the
    // 256-bit register state.
    if (GetParam().needsAvx && !__builtin_cpu_supports("avx"))
      GTEST_SKIP() << GetParam().name << " needs AVX with OS support, which this host lacks";
  }

  // Copies into a destination surrounded by canaries and checks the bytes,
  // the result and both canaries; leaves the destination all canary again.
  testing::AssertionResult CopyAndCheck(uint8_t* to, const uint8_t* from, uint64_t count) {
    if (GetParam().copy(to, from, count) != to)
      return testing::AssertionFailure() << "returned another address";
    return CheckCopiedBetweenCanaries(to, from, count, kCanary, kCanaryBytes, kCanaryBytes);
  }
};

TEST_P(ReferenceCopyTest, CopiesEveryCountAtEveryAlignment) {
  GuardedPages source(kLargestCount + 2 * kSweptAlignments);
  GuardedPages destination(kLargestCount + 2 * kSweptAlignments + 2 * kCanaryBytes);
  FillPattern(source.begin(), source.size(), 5, kCanary);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  auto check = [&](uint64_t count, uint64_t sourceAlignment, uint64_t destinationAlignment) {
    // Page-aligned bases, so the offsets are the alignments.
    const uint8_t* const from = source.begin() + sourceAlignment;
    uint8_t* const to = destination.begin() + kSweptAlignments + destinationAlignment;
    return CopyAndCheck(to, from, count);
  };
  for (uint64_t count = 0; count <= kSweptCounts; ++count)
    for (uint64_t s = 0; s < kSweptAlignments; ++s)
      for (uint64_t d = 0; d < kSweptAlignments; ++d)
        ASSERT_TRUE(check(count, s, d))
            << "count " << count << ", source alignment " << s << ", destination alignment " << d;
  for (const uint64_t count : kLargerCounts)
    for (const uint64_t s : kLargerAlignments)
      for (const uint64_t d : kLargerAlignments)
        ASSERT_TRUE(check(count, s, d))
            << "count " << count << ", source alignment " << s << ", destination alignment " << d;
}

// The ends are addressed backwards from the count: a piece placed one byte
// too far faults against the guard page.
TEST_P(ReferenceCopyTest, ReadsNoByteOutsideTheSource) {
  GuardedPages source(kLargestCount);
  GuardedPages destination(kLargestCount + kSweptAlignments + 2 * kCanaryBytes);
  FillPattern(source.begin(), source.size(), 9, kCanary);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  std::vector<uint64_t> counts;
  for (uint64_t count = 0; count <= kSweptCounts; ++count) counts.push_back(count);
  counts.insert(counts.end(), std::begin(kLargerCounts), std::end(kLargerCounts));
  for (const uint64_t count : counts) {
    for (const uint64_t d : kLargerAlignments) {
      uint8_t* const to = destination.begin() + kCanaryBytes + d;
      ASSERT_TRUE(CopyAndCheck(to, source.AtTop(count), count))
          << "source ending at a guard page; count " << count << ", destination alignment " << d;
      ASSERT_TRUE(CopyAndCheck(to, source.begin(), count))
          << "source after a guard page; count " << count << ", destination alignment " << d;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllReferences, ReferenceCopyTest, testing::ValuesIn(kReferences),
                         [](const testing::TestParamInfo<Reference>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
