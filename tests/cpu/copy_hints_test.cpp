// PreferUnalignedCopy and PreferWideStores, row by row.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "tests/cpu/cpu_builders.h"
#include "tests/cpu/feature_bits.h"
#include "tests/support/simulated_cpu.h"

namespace {

struct HintCase {
  const char* name;
  const char* vendor;
  uint32_t family;
  uint32_t model;
  int featureLevel;  // one of 4, 10..15 (see SetFeatureLevel)
  int32_t result;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

SimulatedCpu HintCpu(const HintCase& c) {
  SimulatedCpu cpu;
  cpu.Vendor(c.vendor, 0xD);
  return SetFeatureLevel(cpu, c.featureLevel, SignatureFor(c.family, c.model));
}

const HintCase kUnalignedCases[] = {
    // Intel: family below 6, family 15, model below 0x1A, model 0x1C, otherwise 2.
    {"IntelFamily5", "GenuineIntel", 5, 0x3A, 15, 0},
    {"IntelFamily4", "GenuineIntel", 4, 0x00, 4, 0},
    {"IntelFamily15Model00", "GenuineIntel", 15, 0x00, 10, 0},
    {"IntelFamily15Model3A", "GenuineIntel", 15, 0x3A, 15, 0},
    {"IntelFamily6Model19", "GenuineIntel", 6, 0x19, 10, 0},
    {"IntelFamily6Model1A", "GenuineIntel", 6, 0x1A, 10, 2},
    {"IntelFamily6Model1B", "GenuineIntel", 6, 0x1B, 10, 2},
    {"IntelFamily6Model1C", "GenuineIntel", 6, 0x1C, 10, 0},
    {"IntelFamily6Model1D", "GenuineIntel", 6, 0x1D, 10, 2},
    {"IntelFamily6Model0F", "GenuineIntel", 6, 0x0F, 4, 0},
    {"IntelFamily6ModelFF", "GenuineIntel", 6, 0xFF, 15, 2},
    {"IntelFamily7Model10", "GenuineIntel", 7, 0x10, 15, 0},
    {"IntelFamily7Model1C", "GenuineIntel", 7, 0x1C, 15, 0},
    {"IntelFamily16Model1A", "GenuineIntel", 16, 0x1A, 15, 2},
    {"IntelFamily14Model55", "GenuineIntel", 14, 0x55, 15, 2},
    // AMD: family below 0x10, family 0x16, otherwise 2; the model does not count.
    {"AmdFamily0F", "AuthenticAMD", 0x0F, 0x6B, 10, 0},
    {"AmdFamily06", "AuthenticAMD", 0x06, 0x3A, 4, 0},
    {"AmdFamily10", "AuthenticAMD", 0x10, 0x02, 10, 2},
    {"AmdFamily15", "AuthenticAMD", 0x15, 0x02, 11, 2},
    {"AmdFamily16Model00", "AuthenticAMD", 0x16, 0x00, 11, 0},
    {"AmdFamily16Model30", "AuthenticAMD", 0x16, 0x30, 11, 0},
    {"AmdFamily17", "AuthenticAMD", 0x17, 0x31, 14, 2},
    {"AmdFamily19", "AuthenticAMD", 0x19, 0x01, 15, 2},
    // VIA / Centaur: family 15 or below 0, otherwise 1.
    {"CentaurFamily6", "CentaurHauls", 6, 0x0F, 10, 0},
    {"ViaFamily6", "VIA VIA VIA ", 6, 0x0F, 10, 0},
    {"CentaurFamily15", "CentaurHauls", 15, 0x00, 10, 0},
    {"CentaurFamily16", "CentaurHauls", 16, 0x00, 10, 1},
    {"ViaFamily16", "VIA VIA VIA ", 16, 0x1A, 11, 1},
    // Every other vendor: 1.
    {"HygonFamily18", "HygonGenuine", 0x18, 0x00, 14, 1},
    {"ZhaoxinFamily7", "  Shanghai  ", 7, 0x3B, 10, 1},
    {"CyrixFamily5", "CyrixInstead", 5, 0x04, 4, 1},
    {"NexGenFamily5", "NexGenDriven", 5, 0x00, 4, 1},
    {"UnknownFamily0", "Korvastelino", 0, 0x00, 4, 1},
};

class UnalignedCopyHintTest : public testing::TestWithParam<HintCase> {};

TEST_P(UnalignedCopyHintTest, Result) {
  const HintCase& c = GetParam();
  ScopedSimulatedCpu sim(HintCpu(c));
  EXPECT_EQ(PreferUnalignedCopy(), c.result);
  // No state: every call asks IdentifyCpu again, and the feature level is not asked.
  EXPECT_EQ(PreferUnalignedCopy(), c.result);
  EXPECT_EQ(sim.leavesAsked(), (std::vector<uint32_t>{0, 1, 0, 1}));
  EXPECT_EQ(sim.xgetbvCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnalignedCopyHintTest, testing::ValuesIn(kUnalignedCases),
                         [](const auto& info) { return std::string(info.param.name); });

const HintCase kWideStoreCases[] = {
    // Below level 11 (AVX not usable): 0 whatever the vendor.
    {"IntelLevel10", "GenuineIntel", 6, 0x3C, 10, 0},
    {"IntelLevel4", "GenuineIntel", 15, 0x01, 4, 0},
    {"AmdLevel10", "AuthenticAMD", 0x17, 0x31, 10, 0},
    {"ViaLevel10", "CentaurHauls", 16, 0x00, 10, 0},
    {"OtherLevel10", "HygonGenuine", 0x18, 0x00, 10, 0},
    {"OtherLevel4", "Korvastelino", 0, 0x00, 4, 0},
    // Intel: family other than 6 gives 2; family 6 model 0x3A or below 0, above 2.
    {"IntelFamily15", "GenuineIntel", 15, 0x01, 11, 2},
    {"IntelFamily5", "GenuineIntel", 5, 0x00, 11, 2},
    {"IntelFamily7Model00", "GenuineIntel", 7, 0x00, 13, 2},
    {"IntelFamily6Model2A", "GenuineIntel", 6, 0x2A, 11, 0},
    {"IntelFamily6Model3A", "GenuineIntel", 6, 0x3A, 11, 0},
    {"IntelFamily6Model3B", "GenuineIntel", 6, 0x3B, 11, 2},
    {"IntelFamily6Model3C", "GenuineIntel", 6, 0x3C, 13, 2},
    {"IntelFamily6Model55Level15", "GenuineIntel", 6, 0x55, 15, 2},
    {"IntelFamily6Model3ALevel12", "GenuineIntel", 6, 0x3A, 12, 0},
    {"IntelFamily6Model3ELevel12", "GenuineIntel", 6, 0x3E, 12, 2},
    // AMD: family above 0x15 gives 2; else model below 0x30 gives 0, else 1.
    {"AmdFamily15Model02", "AuthenticAMD", 0x15, 0x02, 11, 0},
    {"AmdFamily15Model2F", "AuthenticAMD", 0x15, 0x2F, 11, 0},
    {"AmdFamily15Model30", "AuthenticAMD", 0x15, 0x30, 13, 1},
    {"AmdFamily15Model01Level12", "AuthenticAMD", 0x15, 0x01, 12, 0},
    {"AmdFamily15ModelFF", "AuthenticAMD", 0x15, 0xFF, 13, 1},
    {"AmdFamily16Model00", "AuthenticAMD", 0x16, 0x00, 11, 2},
    {"AmdFamily17Model01", "AuthenticAMD", 0x17, 0x01, 14, 2},
    {"AmdFamily17Model71", "AuthenticAMD", 0x17, 0x71, 14, 2},
    {"AmdFamily14Model30", "AuthenticAMD", 0x14, 0x30, 11, 1},
    {"AmdFamily10Model00", "AuthenticAMD", 0x10, 0x00, 11, 0},
    // VIA / Centaur and every other vendor: 1.
    {"ViaLevel11", "VIA VIA VIA ", 6, 0x0F, 11, 1},
    {"CentaurLevel15", "CentaurHauls", 7, 0x3B, 15, 1},
    {"HygonLevel14", "HygonGenuine", 0x18, 0x00, 14, 1},
    {"ZhaoxinLevel11", "  Shanghai  ", 7, 0x3B, 11, 1},
    {"CyrixLevel11", "CyrixInstead", 5, 0x04, 11, 1},
    {"NexGenLevel11", "NexGenDriven", 5, 0x00, 11, 1},
    {"UnknownLevel11", "Korvastelino", 0, 0x00, 11, 1},
};

class WideStoresHintTest : public testing::TestWithParam<HintCase> {};

TEST_P(WideStoresHintTest, Result) {
  const HintCase& c = GetParam();
  ScopedSimulatedCpu sim(HintCpu(c));
  EXPECT_EQ(PreferWideStores(), c.result);
  const std::vector<uint32_t>& leaves = sim.leavesAsked();
  if (c.featureLevel < 11) {
    // IdentifyCpu is not asked below level 11: leaf 0 is never executed.
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), 0u), 0);
  } else {
    ASSERT_GE(leaves.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(leaves.end() - 2, leaves.end()), (std::vector<uint32_t>{0, 1}));
  }
  // The second call takes the level from the cache and asks IdentifyCpu again.
  sim.ClearLog();
  EXPECT_EQ(PreferWideStores(), c.result);
  const std::vector<uint32_t> none;
  const std::vector<uint32_t> identifyCpu = {0, 1};
  EXPECT_EQ(sim.leavesAsked(), c.featureLevel < 11 ? none : identifyCpu);
  EXPECT_EQ(sim.xgetbvCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, WideStoresHintTest, testing::ValuesIn(kWideStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated levels that the tables above rely on.
TEST(HintFeatureLevelTest, SimulatedLevelsAreTheIntendedOnes) {
  for (int level : {4, 10, 11, 12, 13, 14, 15}) {
    SCOPED_TRACE("level " + std::to_string(level));
    SimulatedCpu cpu;
    cpu.Vendor("GenuineIntel", 0xD);
    ScopedSimulatedCpu sim(SetFeatureLevel(cpu, level, SignatureFor(6, 0x55)));
    EXPECT_EQ(CpuFeatureLevel(), level);
  }
}

}  // namespace
