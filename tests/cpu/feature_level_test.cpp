// CpuFeatureLevel: every step of the walk, the leaves and the
// XGETBV that each step is allowed to execute, and the cache.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "cpu/cpu_state.h"
#include "tests/cpu/feature_bits.h"
#include "tests/support/simulated_cpu.h"

namespace {

using namespace feature;

struct LevelCase {
  const char* name;
  uint32_t ecx1;
  uint64_t xcr0;
  uint32_t ebx7;
  uint32_t ecx81;  // leaf 0x80000001 ECX
  int32_t level;
  std::vector<uint32_t> leaves;  // the leaves asked, in order
  int xgetbvCalls;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kUpToSse42 = kSse3 | kSsse3 | kSse41 | kPopcnt | kSse42;
const std::vector<uint32_t> kLeaf1 = {1};
const std::vector<uint32_t> kLeaves1And7 = {1, 7};
const std::vector<uint32_t> kAllLeaves = {1, 7, 0x80000001};

const LevelCase kLevelCases[] = {
    {"NothingGives4", 0, 0, 0, 0, 4, kLeaf1, 0},
    {"AllButSse3Gives4", kAllEcx1 & ~kSse3, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 4, kLeaf1, 0},
    {"Sse3Gives5", kSse3, 0, 0, 0, 5, kLeaf1, 0},
    {"AllButSsse3Gives5", kAllEcx1 & ~kSsse3, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 5, kLeaf1, 0},
    {"Ssse3Gives6", kSse3 | kSsse3, 0, 0, 0, 6, kLeaf1, 0},
    {"Sse42WithoutSse41Gives6", kSse3 | kSsse3 | kSse42 | kPopcnt, 0, 0, 0, 6, kLeaf1, 0},
    // Level 7 is skipped: SSE4.1 without POPCNT gives 8.
    {"Sse41WithoutPopcntGives8", kAllEcx1 & ~kPopcnt, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 8, kLeaf1, 0},
    {"Sse41Gives8", kSse3 | kSsse3 | kSse41, 0, 0, 0, 8, kLeaf1, 0},
    {"PopcntWithoutSse42Gives9", kAllEcx1 & ~kSse42, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 9, kLeaf1, 0},
    {"Sse42Gives10", kUpToSse42, 0, 0, 0, 10, kLeaf1, 0},
    // OSXSAVE clear: XGETBV must not be executed, whatever else is reported.
    {"OsxsaveClearGives10WithoutXgetbv", kAllEcx1 & ~kOsxsave, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 10,
     kLeaf1, 0},
    {"Xcr0WithoutAvxStateGives10", kAllEcx1, 0x3, kAllEbx7, kLzcnt, 10, kLeaf1, 1},
    {"Xcr0WithoutSseStateGives10", kAllEcx1, 0x5, kAllEbx7, kLzcnt, 10, kLeaf1, 1},
    {"Xcr0ZeroGives10", kAllEcx1, 0, kAllEbx7, kLzcnt, 10, kLeaf1, 1},
    // Only the low 32 bits of XCR0 count.
    {"Xcr0StateOnlyInHighHalfGives10", kAllEcx1, 0x6ull << 32, kAllEbx7, kLzcnt, 10, kLeaf1, 1},
    // The order of step 6: OSXSAVE, then XGETBV, then the AVX bit.
    {"AvxClearAfterXgetbvGives10", kAllEcx1 & ~kAvx, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 10, kLeaf1, 1},
    {"AvxUsableGives11", kUpToSse42 | kOsxsave | kAvx, 0x6, 0, 0, 11, kLeaf1, 1},
    {"AllButPclmulqdqGives11", kAllEcx1 & ~kPclmulqdq, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 11, kLeaf1, 1},
    // AES missing: leaf 7 is not even read.
    {"AllButAesGives11", kAllEcx1 & ~kAes, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 11, kLeaf1, 1},
    {"AesGives12", kUpToSse42 | kOsxsave | kAvx | kPclmulqdq | kAes, kXcr0X87SseAvx, 0, 0, 12,
     kLeaves1And7, 1},
    {"AllButAvx2Gives12", kAllEcx1, kXcr0X87SseAvx, kAllEbx7 & ~kAvx2, kLzcnt, 12, kLeaves1And7, 1},
    {"AllButFmaGives13", kAllEcx1 & ~kFma, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 13, kLeaves1And7, 1},
    {"AllButF16cGives13", kAllEcx1 & ~kF16c, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 13, kLeaves1And7, 1},
    {"AllButBmi1Gives13", kAllEcx1, kXcr0X87SseAvx, kAllEbx7 & ~kBmi1, kLzcnt, 13, kLeaves1And7, 1},
    {"AllButBmi2Gives13", kAllEcx1, kXcr0X87SseAvx, kAllEbx7 & ~kBmi2, kLzcnt, 13, kLeaves1And7, 1},
    {"AllButLzcntGives13", kAllEcx1, kXcr0X87SseAvx, kAllEbx7, 0, 13, kAllLeaves, 1},
    {"AllButAvx512fGives14", kAllEcx1, kXcr0X87SseAvx, kAllEbx7 & ~kAvx512f, kLzcnt, 14, kAllLeaves, 1},
    // No XCR0 bit of the AVX-512 registers (5..7) is examined.
    {"EverythingGives15", kAllEcx1, kXcr0X87SseAvx, kAllEbx7, kLzcnt, 15, kAllLeaves, 1},
    {"EverythingWithAvx512StateGives15", 0xFFFFFFFF, 0xE7, 0xFFFFFFFF, 0xFFFFFFFF, 15, kAllLeaves, 1},
};

class FeatureLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(FeatureLevelTest, WalkEndsAtFirstFailingTest) {
  const LevelCase& c = GetParam();
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD)
      .Set(1, {0, 0, c.ecx1, 0})
      .Set(7, 0, {0, c.ebx7, 0, 0})
      .Set(0x80000001, {0, 0, c.ecx81, 0});
  cpu.xcr0 = c.xcr0;
  ScopedSimulatedCpu sim(cpu);
  EXPECT_EQ(CpuFeatureLevel(), c.level);
  EXPECT_EQ(sim.leavesAsked(), c.leaves);
  EXPECT_EQ(sim.xgetbvCalls(), c.xgetbvCalls);

  // The second call answers from CachedFeatureLevel without CPUID or XGETBV.
  sim.ClearLog();
  EXPECT_EQ(CpuFeatureLevel(), c.level);
  EXPECT_TRUE(sim.leavesAsked().empty());
  EXPECT_EQ(sim.xgetbvCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Walk, FeatureLevelTest, testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaf 7 is read with sub-leaf 0: a sub-leaf 1 that reports everything is not taken.
TEST(FeatureLevelCacheTest, Leaf7IsReadWithSubLeaf0) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD)
      .Set(1, {0, 0, kAllEcx1, 0})
      .Set(7, 0, {0, 0, 0, 0})
      .Set(7, 1, {0, kAllEbx7, 0, 0})
      .Set(0x80000001, {0, 0, kLzcnt, 0});
  cpu.xcr0 = kXcr0X87SseAvx;
  ScopedSimulatedCpu sim(cpu);
  EXPECT_EQ(CpuFeatureLevel(), 12);
}

TEST(FeatureLevelCacheTest, ResetReturnsToNotComputed) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD).Set(1, {0, 0, kUpToSse42, 0});
  ScopedSimulatedCpu sim(cpu);
  EXPECT_EQ(CpuFeatureLevel(), 10);
  ResetCpuInfoState();
  sim.ClearLog();
  EXPECT_EQ(CpuFeatureLevel(), 10);
  EXPECT_EQ(sim.leavesAsked(), kLeaf1);
}

}  // namespace
