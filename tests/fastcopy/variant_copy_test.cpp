// The four variants called directly, on both store paths: every count up to
// 300 and larger counts around multiples of 32 and the threshold, at every
// source and destination alignment modulo 32; sources that touch an
// inaccessible page on either side; destinations below an overlapping source.
//
// Tests are named <test>/<variant>_<path> (for example
// "*/VariantCopyTest.*/RealignSse2_Streaming"), so that one variant or one
// path can be run alone, as under processor emulation.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/canary_check.h"
#include "tests/support/guarded_pages.h"

namespace {

struct Variant {
  const char* name;
  CopyRoutine copy;
  const char* needs;  // nullptr: any x86-64 processor
  bool (*hostHasIt)();
};

bool AnyProcessor() { return true; }
bool HostHasSsse3() { return __builtin_cpu_supports("ssse3"); }
// The runtime's AVX bit is set only when XGETBV shows that the operating
// system saves the 256-bit register state.
bool HostHasAvx() { return __builtin_cpu_supports("avx"); }

const Variant kVariants[] = {
    {"RealignSse2", CopyRealignSse2, nullptr, AnyProcessor},
    {"RealignSsse3", CopyRealignSsse3, "SSSE3", HostHasSsse3},
    {"Unaligned128", CopyUnaligned128, nullptr, AnyProcessor},
    {"Unaligned256", CopyUnaligned256, "AVX with OS support for 256-bit state", HostHasAvx},
};

// Cached: main parts up to 4096 bytes are written with ordinary stores, so
// the small counts stay cached and the larger ones cross the threshold.
// Streaming: every main part above 32 bytes is written with non-temporal
// stores; a main part of exactly 32 (short counts with many alignment bytes)
// still takes the ordinary stores, so this path crosses the threshold too.
enum class StorePath { kCached, kStreaming };

constexpr uint64_t kCachedLimit = 4096;
constexpr uint64_t kStreamingLimit = 32;

constexpr uint64_t kSweptCounts = 300;
// Around multiples of 32 and around the cached path's threshold: with 0..31
// alignment bytes the main part of 4127..4160 is 4096 or 4128.
const uint64_t kLargerCounts[] = {319,  320,  321,  511,  512,  513,  1023, 1024, 1025, 1055,
                                  4095, 4096, 4097, 4127, 4128, 4129, 4143, 4159, 4160, 4161};
constexpr uint64_t kLargestCount = 4161;
constexpr uint64_t kAlignments = 32;
constexpr uint64_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xC5;

std::vector<uint64_t> CountsToTry() {
  std::vector<uint64_t> counts;
  for (uint64_t count = 0; count <= kSweptCounts; ++count) counts.push_back(count);
  counts.insert(counts.end(), std::begin(kLargerCounts), std::end(kLargerCounts));
  return counts;
}

// Pseudo-random bytes that never equal the canary, so a stray write of any
// source byte shows.
void FillSource(uint8_t* bytes, size_t count, uint32_t seed) {
  FillPattern(bytes, count, seed, kCanary);
}

using VariantPath = std::tuple<Variant, StorePath>;

class VariantCopyTest : public testing::TestWithParam<VariantPath> {
 protected:
  void SetUp() override {
    const Variant& v = variant();
    if (!v.hostHasIt()) GTEST_SKIP() << v.name << " needs " << v.needs << ", which this host lacks";
    CopyCacheLimitValue =
        std::get<1>(GetParam()) == StorePath::kCached ? kCachedLimit : kStreamingLimit;
  }
  void TearDown() override { CopyCacheLimitValue = savedLimit_; }

  const Variant& variant() const { return std::get<0>(GetParam()); }

  // Copies count bytes from `from` to `to`, inside a window of canary bytes
  // around the destination that must come through unchanged; leaves the
  // window all canary again for the next copy.
  testing::AssertionResult CopyAndCheck(uint8_t* to, const uint8_t* from, uint64_t count) {
    void* const result = variant().copy(to, from, count);
    if (result != to) return testing::AssertionFailure() << "returned another address";
    return CheckCopiedBetweenCanaries(to, from, count, kCanary, kCanaryBytes, kCanaryBytes);
  }

 private:
  uint64_t savedLimit_ = CopyCacheLimitValue;
};

TEST_P(VariantCopyTest, CopiesEveryCountAtEveryAlignment) {
  GuardedPages source(kLargestCount + 2 * kAlignments);
  GuardedPages destination(kLargestCount + 2 * kAlignments + 2 * kCanaryBytes);
  FillSource(source.begin(), source.size(), 7);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  for (const uint64_t count : CountsToTry()) {
    for (uint64_t sourceAlignment = 0; sourceAlignment < kAlignments; ++sourceAlignment) {
      for (uint64_t destinationAlignment = 0; destinationAlignment < kAlignments;
           ++destinationAlignment) {
        const uint8_t* const from = source.begin() + kAlignments + sourceAlignment;
        uint8_t* const to = destination.begin() + kCanaryBytes + destinationAlignment;
        ASSERT_TRUE(CopyAndCheck(to, from, count))
            << "count " << count << ", source alignment " << sourceAlignment
            << ", destination alignment " << destinationAlignment;
      }
    }
  }
}

// The realigning variants read whole aligned 16-byte blocks; none of them may
// reach into a page that holds no source byte.
TEST_P(VariantCopyTest, ReadsNoPageOutsideTheSource) {
  GuardedPages source(kLargestCount + kAlignments);
  GuardedPages destination(kLargestCount + kAlignments + 2 * kCanaryBytes);
  FillSource(source.begin(), source.size(), 11);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  for (const uint64_t count : CountsToTry()) {
    for (uint64_t destinationAlignment = 0; destinationAlignment < kAlignments;
         ++destinationAlignment) {
      uint8_t* const to = destination.begin() + kCanaryBytes + destinationAlignment;
      ASSERT_TRUE(CopyAndCheck(to, source.AtTop(count), count))
          << "source ending at a guard page; count " << count << ", destination alignment "
          << destinationAlignment;
      ASSERT_TRUE(CopyAndCheck(to, source.begin(), count))
          << "source starting after a guard page; count " << count << ", destination alignment "
          << destinationAlignment;
    }
  }
}

// Every variant copies in ascending order wherever the two ranges can
// overlap, so a destination below its source comes out as memmove's would.
TEST_P(VariantCopyTest, CopiesToADestinationBelowAnOverlappingSource) {
  std::vector<uint64_t> distances;
  for (uint64_t d = 1; d <= 64; ++d) distances.push_back(d);
  distances.insert(distances.end(), {95, 96, 127, 128, 200, 4095, 4096, 4097});
  const uint64_t counts[] = {1,  7,  15, 16,  31,  32,  33,  48,  63,  64,  65,   79,
                             80, 95, 96, 100, 127, 128, 129, 255, 256, 300, 1000, 4133};
  constexpr uint64_t kSpan = 4133 + 4097 + kAlignments + kCanaryBytes;
  std::vector<uint8_t> original(kSpan);
  FillSource(original.data(), kSpan, 23);
  std::vector<uint8_t> memory(original);
  std::vector<uint8_t> expected(kSpan);
  for (const uint64_t distance : distances) {
    for (const uint64_t count : counts) {
      for (uint64_t alignment = 0; alignment < kAlignments; ++alignment) {
        // `memory` is only a vector: place by address so that the
        // destination really has this alignment modulo 32.
        const uint64_t pad = (alignment - reinterpret_cast<uintptr_t>(memory.data())) % kAlignments;
        uint8_t* const to = memory.data() + pad;
        const uint8_t* const from = to + distance;
        // Up to the source's end, and a margin above it that must not change.
        const uint64_t checked = pad + distance + count + kCanaryBytes;
        std::memcpy(expected.data(), original.data(), checked);
        std::memmove(expected.data() + pad, expected.data() + pad + distance, count);
        ASSERT_EQ(variant().copy(to, from, count), to);
        ASSERT_EQ(std::memcmp(memory.data(), expected.data(), checked), 0)
            << "destination " << distance << " below the source, count " << count
            << ", destination alignment " << alignment;
        std::memcpy(memory.data(), original.data(), checked);
      }
    }
  }
}

std::string ParamName(const testing::TestParamInfo<VariantPath>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == StorePath::kCached ? "_Cached" : "_Streaming");
}

INSTANTIATE_TEST_SUITE_P(AllVariants, VariantCopyTest,
                         testing::Combine(testing::ValuesIn(kVariants),
                                          testing::Values(StorePath::kCached,
                                                          StorePath::kStreaming)),
                         ParamName);

}  // namespace
