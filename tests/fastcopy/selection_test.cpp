// The first FastCopy call: which variant it picks on a simulated processor,
// which questions it asks on the way, and the threshold it leaves behind.
//
// Every copy here is shorter than 64 bytes, so whatever variant the
// simulated processor earns runs on any host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "cpu/feature_level.h"
#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/simulated_cpu.h"

namespace {

constexpr uint32_t kSse3 = 1u << 0;
constexpr uint32_t kSsse3 = 1u << 9;
constexpr uint32_t kSse41 = 1u << 19;
constexpr uint32_t kSse42 = 1u << 20;
constexpr uint32_t kPopcnt = 1u << 23;
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint32_t kUpToSse42 = kSse3 | kSsse3 | kSse41 | kPopcnt | kSse42;
constexpr uint32_t kUpToAvx = kUpToSse42 | kOsxsave | kAvx;
constexpr uint64_t kXcr0SseAvx = 0x7;

std::string RoutineName(CopyRoutine routine) {
  const char* name = CopyRoutineName(routine);
  return name != nullptr ? name : "unknown routine";
}

// Leaf-4 registers of one cache: sets x ways x line size, one partition.


SimulatedCpu Processor(const char* vendor, uint32_t signature, uint32_t leaf1Ecx) {
  SimulatedCpu cpu;
  cpu.Vendor(vendor, 4).Set(1, {signature, 0, leaf1Ecx, 0});
  cpu.Set(4, 0, Leaf4Cache(kDataCache, 1, 32768));  // 32 KiB level-1 data
  cpu.Set(4, 1, {0, 0, 0, 0});
  if ((leaf1Ecx & kOsxsave) != 0) cpu.xcr0 = kXcr0SseAvx;
  return cpu;
}

struct SelectionCase {
  const char* what;
  SimulatedCpu cpu;
  bool asksUnalignedHint;
  bool asksWideHint;
  const char* variant;
};

std::vector<SelectionCase> SelectionCases() {
  return {
      // An AMD family 0x17 earns the unaligned hint, but without SSSE3 it is not asked.
      {"no SSSE3", Processor("AuthenticAMD", Signature(0xF, 8, 1, 0), kUpToAvx & ~kSsse3), false,
       false, "CopyRealignSse2"},
      {"Intel 6/0x17, unaligned hint 0", Processor("GenuineIntel", Signature(6, 0, 7, 1), kUpToSse42),
       true, false, "CopyRealignSsse3"},
      {"AMD family 0x16 with AVX, unaligned hint 0",
       Processor("AuthenticAMD", Signature(0xF, 7, 0, 0), kUpToAvx), true, false, "CopyRealignSsse3"},
      {"Intel 6/0x1A without AVX, hints 2 and 0",
       Processor("GenuineIntel", Signature(6, 0, 0xA, 1), kUpToSse42), true, true, "CopyUnaligned128"},
      {"Intel 6/0x2A with AVX, hints 2 and 0",
       Processor("GenuineIntel", Signature(6, 0, 0xA, 2), kUpToAvx), true, true, "CopyUnaligned128"},
      {"Intel 6/0x3C with AVX, hints 2 and 2",
       Processor("GenuineIntel", Signature(6, 0, 0xC, 3), kUpToAvx), true, true, "CopyUnaligned256"},
      {"AMD 0x15/0x30 with AVX, hints 2 and 1",
       Processor("AuthenticAMD", Signature(0xF, 6, 0, 3), kUpToAvx), true, true, "CopyUnaligned256"},
      {"other vendor with AVX, hints 1 and 1", Processor("SomeVendorXY", Signature(6, 0, 0, 0), kUpToAvx),
       true, true, "CopyUnaligned256"},
  };
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFastCopySelection(); }
  void TearDown() override { ResetFastCopySelection(); }
};

TEST_F(SelectionTest, ChoosesByTheSsse3BitThenTheHintsAskingEachOnlyAfterAYes) {
  for (const SelectionCase& c : SelectionCases()) {
    SCOPED_TRACE(c.what);
    ResetFastCopySelection();
    ScopedSimulatedCpu simulated(c.cpu);
    // With the threshold already known, everything the first call asks
    // belongs to the choice itself.
    CopyCacheLimit();
    simulated.ClearLog();

    uint8_t source[37];
    uint8_t destination[37] = {};
    for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(FastCopy(destination, source, sizeof source), destination);
    EXPECT_EQ(std::memcmp(destination, source, sizeof source), 0);
    EXPECT_EQ(RoutineName(FastCopyRoutine), c.variant);

    const std::vector<uint32_t>& leaves = simulated.leavesAsked();
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves.front(), 1u) << "the SSSE3 bit comes first";
    if (!c.asksUnalignedHint) {
      EXPECT_EQ(leaves, std::vector<uint32_t>{1}) << "nothing but the SSSE3 bit";
    }
    // Only IdentifyCpu, inside the hints, reads leaf 0 once the cache sizes are known.
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), 0u) > 0, c.asksUnalignedHint);
    // PreferWideStores always starts with CpuFeatureLevel; nothing else here does.
    EXPECT_EQ(CachedFeatureLevel >= 0, c.asksWideHint);
    if (!c.asksWideHint) {
      EXPECT_EQ(simulated.xgetbvCalls(), 0);
    }
  }
}

// Guards the table above: each row reaches the hint values it is named after.
TEST_F(SelectionTest, SimulatedProcessorsGiveTheHintsTheCasesRelyOn) {
  struct Expected {
    int32_t unaligned;
    int32_t wide;
  };
  const Expected expected[] = {{2, 0}, {0, 0}, {0, 2}, {2, 0}, {2, 0}, {2, 2}, {2, 1}, {1, 1}};
  const std::vector<SelectionCase> cases = SelectionCases();
  ASSERT_EQ(cases.size(), std::size(expected));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ScopedSimulatedCpu simulated(cases[i].cpu);
    EXPECT_EQ(PreferUnalignedCopy(), expected[i].unaligned);
    EXPECT_EQ(PreferWideStores(), expected[i].wide);
  }
}

TEST_F(SelectionTest, LaterCallsGoStraightToTheVariantAndCopyLikeTheFirst) {
  ScopedSimulatedCpu simulated(SelectionCases()[5].cpu);
  uint8_t source[2][63];
  uint8_t first[63] = {};
  uint8_t second[63] = {};
  for (size_t i = 0; i < sizeof source[0]; ++i) {
    source[0][i] = static_cast<uint8_t>(i + 1);
    source[1][i] = static_cast<uint8_t>(200 - i);
  }
  EXPECT_EQ(FastCopy(first, source[0], sizeof first), first);
  const CopyRoutine chosen = FastCopyRoutine;
  ASSERT_NE(chosen, SelectCopyRoutine);
  const uint64_t threshold = CopyCacheLimitValue;
  simulated.ClearLog();

  EXPECT_EQ(FastCopy(second, source[1], sizeof second), second);
  EXPECT_TRUE(simulated.leavesAsked().empty()) << "the processor was examined again";
  EXPECT_EQ(FastCopyRoutine, chosen);
  EXPECT_EQ(CopyCacheLimitValue, threshold);
  EXPECT_EQ(std::memcmp(first, source[0], sizeof first), 0);
  EXPECT_EQ(std::memcmp(second, source[1], sizeof second), 0);
}

// Both addresses lie in an inaccessible page: any access would fault.
TEST_F(SelectionTest, FirstCallWithCountZeroSelectsSetsTheThresholdAndTouchesNothing) {
  ScopedSimulatedCpu simulated(SelectionCases()[3].cpu);
  GuardedPages pages(GuardedPages::PageSize());
  uint8_t* const unreachable = pages.begin() - 64;
  ASSERT_EQ(CopyCacheLimitValue, 0u);

  EXPECT_EQ(FastCopy(unreachable, unreachable - 32, 0), unreachable);
  EXPECT_EQ(RoutineName(FastCopyRoutine), "CopyUnaligned128");
  EXPECT_EQ(CopyCacheLimitValue, 16384u);  // half the only cache, 32 KiB at level 1
}

struct ThresholdCase {
  const char* what;
  std::vector<CpuidResult> caches;  // leaf-4 sub-leaves, in order
  uint64_t threshold;
};

TEST_F(SelectionTest, ThresholdIsHalfTheLargestCacheOrFourMebibytes) {
  const ThresholdCase cases[] = {
      {"8 MiB level 3",
       {Leaf4Cache(kDataCache, 1, 32768), Leaf4Cache(kUnifiedCache, 3, 8388608)},
       4194304},
      {"3 MiB level 3",
       {Leaf4Cache(kDataCache, 1, 32768), Leaf4Cache(kUnifiedCache, 3, 3145728)},
       1572864},
      {"no cache found", {}, 4194304},
      {"a cache of 1 byte", {{1 | 1 << 5, 0, 0, 0}}, 4194304},  // every size field 0
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFastCopySelection();
    SimulatedCpu cpu;
    cpu.Vendor("GenuineIntel", 4).Set(1, {Signature(6, 0, 0xA, 1), 0, kUpToSse42, 0});
    for (uint32_t i = 0; i < c.caches.size(); ++i) cpu.Set(4, i, c.caches[i]);
    cpu.Set(4, static_cast<uint32_t>(c.caches.size()), {0, 0, 0, 0});
    ScopedSimulatedCpu simulated(cpu);

    uint8_t byte = 0x5A;
    uint8_t copy = 0;
    EXPECT_EQ(FastCopy(&copy, &byte, 1), &copy);
    EXPECT_EQ(copy, 0x5A);
    EXPECT_EQ(CopyCacheLimitValue, c.threshold);
  }
}

TEST_F(SelectionTest, CopyCacheLimitComputesOnlyWhileTheValueIsZero) {
  ScopedSimulatedCpu simulated(SelectionCases()[5].cpu);
  CopyCacheLimitValue = 12345;
  EXPECT_EQ(CopyCacheLimit(), 12345u);
  EXPECT_TRUE(simulated.leavesAsked().empty());

  CopyCacheLimitValue = 0;
  EXPECT_EQ(CopyCacheLimit(), 16384u);  // half the only cache, 32 KiB at level 1
  EXPECT_EQ(CopyCacheLimitValue, 16384u);
}

}  // namespace
