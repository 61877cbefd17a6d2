// CacheSizeForLevel: each fill method, the vendor orders, what a
// failing method leaves behind, and the answers for every level.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cache_table.h"
#include "cpu/cpu_info.h"
#include "tests/cpu/cpu_builders.h"
#include "tests/support/simulated_cpu.h"

namespace {

// Sizes that CacheSizeForLevel gives for levels 0, 1, 2, 3 and 4.
using Sizes = std::array<uint64_t, 5>;

struct CacheCase {
  const char* name;
  SimulatedCpu cpu;
  Sizes sizes;
  std::vector<uint32_t> leavesNotAsked;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

// --- Leaf 4 -----------------------------------------------------------------

SimulatedCpu Leaf4Typical(const char* vendor) {
  SimulatedCpu cpu;
  cpu.Vendor(vendor, 0x16)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB))
      .Set(4, 1, Leaf4Cache(kInstructionCache, 1, 32 * KiB))
      .Set(4, 2, Leaf4Cache(kUnifiedCache, 2, 256 * KiB))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 3, 8 * MiB))
      // Values the other methods would give, to show that they are not read.
      .Set(2, Leaf2({{1, 0x0A}, {2, 0x7D}, {3, 0xEC}}))
      .Set(0x80000005, {0, 0, 128u << 24, 0})
      .Set(0x80000006, {0, 0, 4096u << 16, 100u << 18});
  return SetMaxExtendedLeaf(cpu, 0x80000008);
}

SimulatedCpu Leaf4WithLevel4(uint32_t level4Field) {
  SimulatedCpu cpu = Leaf4Typical("GenuineIntel");
  return cpu.Set(4, 4, Leaf4Cache(kUnifiedCache, level4Field, 128 * MiB));
}

SimulatedCpu Leaf4InstructionAfterData() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 48 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 1280 * KiB))
      .Set(4, 2, Leaf4Cache(kInstructionCache, 2, 64 * KiB))
      .Set(4, 3, Leaf4Cache(kInstructionCache, 3, 64 * KiB));
}

SimulatedCpu Leaf4TypeAbove3IsTaken() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB))
      .Set(4, 1, Leaf4Cache(4, 2, 512 * KiB))
      .Set(4, 2, Leaf4Cache(0x1F, 3, 4 * MiB));
}

SimulatedCpu Leaf4LevelZero() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4Cache(kDataCache, 0, 4 * MiB))
      .Set(4, 1, Leaf4Cache(kDataCache, 1, 32 * KiB))
      .Set(4, 2, Leaf4Cache(kUnifiedCache, 0, 8 * MiB))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 2, 2 * MiB));
}

SimulatedCpu Leaf4TypeZeroEndsWalk() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 1 * MiB))
      .Set(4, 2, Leaf4Cache(kNoCache, 3, 0x10000))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 3, 32 * MiB));
}

SimulatedCpu Leaf4LaterSubLeafReplaces() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 256 * KiB))
      .Set(4, 2, Leaf4Cache(kDataCache, 1, 48 * KiB))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 2, 2 * MiB));
}

// size = (ECX + 1) * (ways) * (partitions) * (line size), each field its own width.
SimulatedCpu Leaf4SizeFormula() {
  SimulatedCpu cpu;
  CpuidResult noisyEax = Leaf4(kDataCache, 1, 64, 12, 1, 64);
  noisyEax.eax |= 0xFC00C300;  // sharing/ID counts, fully associative, self-initialising: not used
  noisyEax.edx = 0xFFFFFFFF;   // EDX is not used
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, noisyEax)
      .Set(4, 1, Leaf4(kUnifiedCache, 2, 1024, 12, 3, 64))
      // Every EBX field at its widest: 1024 ways, 1024 partitions, 4096-byte lines.
      .Set(4, 2, Leaf4(kUnifiedCache, 3, 1, 1024, 1024, 4096))
      // ECX at its widest: 2^32 sets.
      .Set(4, 3, Leaf4(kUnifiedCache, 4, 1ull << 32, 1, 1, 64));
}

// Level 1 exactly 1024 bytes is found; 1023 is not.
SimulatedCpu Leaf4Level1Bytes(uint32_t bytes) {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4)
      .Set(4, 0, Leaf4(kDataCache, 1, 1, 1, 1, bytes))
      .Set(2, Leaf2({{4, 0x0D}}));  // 16 KiB level 1 from the descriptors
}

// Leaf 4 finds only a level-4 cache: no method succeeds, and level 0 still
// gives 0 because level 4 is never consulted for it.
SimulatedCpu Leaf4OnlyLevel4() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 4).Set(4, 0, Leaf4Cache(kUnifiedCache, 4, 64 * MiB));
}

// --- Descriptors ------------------------------------------------------------

SimulatedCpu IntelDescriptorsOnly(uint32_t maxBasicLeaf, CpuidResult leaf2) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", maxBasicLeaf)
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 64 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 3, 64 * MiB))
      .Set(2, leaf2);
  return cpu;
}

// Leaf 4 finds levels 2 and 3 but no level 1; the descriptors then run,
// overwrite level 1 and 2, and level 3 from leaf 4 stays.
SimulatedCpu IntelLeaf4WithoutLevel1() {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 0xB)
      .Set(4, 0, Leaf4Cache(kInstructionCache, 1, 32 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 1 * MiB))
      .Set(4, 2, Leaf4Cache(kUnifiedCache, 3, 8 * MiB))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 4, 64 * MiB))
      .Set(2, Leaf2({{0, 0x01}, {1, 0x2C}, {2, 0x7D}}));
}

// --- Extended leaves --------------------------------------------------------

SimulatedCpu ExtendedLeaves(const char* vendor, uint32_t maxExtendedLeaf, uint32_t l1KiB,
                            uint32_t l2KiB, uint32_t l3Units) {
  SimulatedCpu cpu;
  cpu.Vendor(vendor, 0x10)
      // The fields below each size hold associativity and line sizes on real processors.
      .Set(0x80000005, {0xFF40FF40, 0xFF40FF40, l1KiB << 24 | 0x00020140, 0x40020140})
      .Set(0x80000006, {0x48006400, 0x68006400, l2KiB << 16 | 0x6140, l3Units << 18 | 0x3FFFF})
      // What leaf 4 and the descriptors would give, to show that they are not read.
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 16 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 4, 16 * MiB))
      .Set(2, Leaf2({{1, 0x2C}, {2, 0x7D}, {3, 0xEC}}));
  return SetMaxExtendedLeaf(cpu, maxExtendedLeaf);
}

// --- Other vendors: leaf 4, then extended leaves, then descriptors -----------

// Leaf 4 reports levels 2, 3 and 4 but no level-1 data cache.
SimulatedCpu OtherVendorLeaf4WithoutLevel1(const char* vendor, uint32_t maxExtendedLeaf,
                                           uint32_t l1KiB) {
  SimulatedCpu cpu = ExtendedLeaves(vendor, maxExtendedLeaf, l1KiB, 1024, 16);
  cpu.Vendor(vendor, 0xD)
      .Set(4, 0, Leaf4Cache(kInstructionCache, 1, 64 * KiB))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 512 * KiB))
      .Set(4, 2, Leaf4Cache(kUnifiedCache, 3, 16 * MiB))
      .Set(4, 3, Leaf4Cache(kUnifiedCache, 4, 64 * MiB))
      .Set(2, Leaf2({{5, 0x0A}, {6, 0x44}}));  // level 1 8 KiB, level 2 1 MiB
  return cpu;
}

SimulatedCpu OtherVendorDescriptorsOnly(const char* vendor) {
  SimulatedCpu cpu;
  cpu.Vendor(vendor, 2).Set(2, Leaf2({{15, 0x68}, {9, 0x49}, {1, 0xDE}}));
  return SetMaxExtendedLeaf(cpu, 0x80000004);
}

SimulatedCpu NothingReadable(const char* vendor) {
  SimulatedCpu cpu;
  cpu.Vendor(vendor, 1).Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB)).Set(2, Leaf2({{1, 0x2C}}));
  return SetMaxExtendedLeaf(cpu, 0x80000005);
}

const std::vector<uint32_t> kNotLeaf4Nor2 = {4, 2};
const std::vector<uint32_t> kOnlyLeaf4 = {2, 0x80000000, 0x80000005, 0x80000006};

std::vector<CacheCase> CacheCases() {
  return {
      // Leaf 4 (Intel and other vendors alike when it succeeds).
      {"Leaf4Typical", Leaf4Typical("GenuineIntel"), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 0},
       kOnlyLeaf4},
      {"Leaf4TypicalOtherVendor", Leaf4Typical("HygonGenuine"),
       {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 0}, kOnlyLeaf4},
      {"Leaf4TypicalCyrix", Leaf4Typical("CyrixInstead"), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 0},
       kOnlyLeaf4},
      {"Leaf4TypicalNexGen", Leaf4Typical("NexGenDriven"), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 0},
       kOnlyLeaf4},
      {"Leaf4Level4", Leaf4WithLevel4(4), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 128 * MiB}, {}},
      {"Leaf4Level5AsLevel4", Leaf4WithLevel4(5), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 128 * MiB}, {}},
      {"Leaf4Level6AsLevel4", Leaf4WithLevel4(6), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 128 * MiB}, {}},
      {"Leaf4Level7AsLevel4", Leaf4WithLevel4(7), {8 * MiB, 32 * KiB, 256 * KiB, 8 * MiB, 128 * MiB}, {}},
      {"Leaf4InstructionSkipped", Leaf4InstructionAfterData(), {1280 * KiB, 48 * KiB, 1280 * KiB, 0, 0},
       {2}},
      {"Leaf4TypeAbove3Taken", Leaf4TypeAbove3IsTaken(), {4 * MiB, 32 * KiB, 512 * KiB, 4 * MiB, 0}, {2}},
      {"Leaf4LevelZeroStoresNothing", Leaf4LevelZero(), {2 * MiB, 32 * KiB, 2 * MiB, 0, 0}, {2}},
      {"Leaf4TypeZeroEndsWalk", Leaf4TypeZeroEndsWalk(), {1 * MiB, 32 * KiB, 1 * MiB, 0, 0}, {2}},
      {"Leaf4LaterSubLeafReplaces", Leaf4LaterSubLeafReplaces(), {2 * MiB, 48 * KiB, 2 * MiB, 0, 0}, {2}},
      {"Leaf4SizeFormula",
       Leaf4SizeFormula(),
       {1ull << 32, 48 * KiB, 1024ull * 12 * 3 * 64, 1ull << 32, 1ull << 38},
       {2}},
      {"Level0NeverConsultsLevel4", Leaf4OnlyLevel4(), {0, 0, 0, 0, 64 * MiB}, {}},
      {"Leaf4Level1Of1024Found", Leaf4Level1Bytes(1024), {1024, 1024, 0, 0, 0}, {2}},
      {"Leaf4Level1Of1023NotFound", Leaf4Level1Bytes(1023), {16 * KiB, 16 * KiB, 0, 0, 0}, {}},

      // Intel: leaf 4, then the descriptors.
      {"IntelMaxLeaf3DescriptorsOnly", IntelDescriptorsOnly(3, Leaf2({{1, 0x2C}, {2, 0x7D}})),
       {2 * MiB, 32 * KiB, 2 * MiB, 0, 0}, {4}},
      {"IntelMaxLeaf2DescriptorsOnly", IntelDescriptorsOnly(2, Leaf2({{1, 0x2C}, {2, 0x7D}})),
       {2 * MiB, 32 * KiB, 2 * MiB, 0, 0}, {4, 0x80000000}},
      {"IntelMaxLeaf1NothingRead", IntelDescriptorsOnly(1, Leaf2({{1, 0x2C}, {2, 0x7D}})),
       {0, 0, 0, 0, 0}, {4, 2, 0x80000000}},
      {"IntelLeaf4WithoutLevel1ThenDescriptors", IntelLeaf4WithoutLevel1(),
       {8 * MiB, 32 * KiB, 2 * MiB, 8 * MiB, 64 * MiB}, {0x80000000}},
      // The count byte (EAX bits 7..0) is cleared, and 0xFF names no cache.
      {"DescriptorCountByteAndFFMatchNothing",
       IntelDescriptorsOnly(2, Leaf2({{0, 0x2C}, {3, 0xFF}, {7, 0xFF}, {11, 0xFF}, {15, 0xFF}})),
       {0, 0, 0, 0, 0}, {4}},
      // Among descriptors of one level the one at the lowest byte position decides.
      {"DescriptorLowestPositionWins",
       IntelDescriptorsOnly(2, Leaf2({{15, 0x7D}, {1, 0x21}, {8, 0x0A}, {2, 0x2C}, {14, 0xEC}, {13, 0x22}})),
       {512 * KiB, 32 * KiB, 256 * KiB, 512 * KiB, 0}, {4}},
      {"DescriptorLowestPositionWinsReversed",
       IntelDescriptorsOnly(2, Leaf2({{15, 0x21}, {4, 0x7D}, {3, 0x0A}, {12, 0x2C}, {5, 0xEC}, {6, 0x22}})),
       {24 * MiB, 8 * KiB, 2 * MiB, 24 * MiB, 0}, {4}},
      // Bit 31 of a register (no descriptors there, says the manual) is not tested.
      {"DescriptorRegisterBit31NotTested",
       IntelDescriptorsOnly(2, {0x80000001, 0x80000000, 0x80000000, 0x8000002C}),
       {32 * KiB, 32 * KiB, 0, 0, 0}, {4}},
      {"DescriptorsWithoutLevel1", IntelDescriptorsOnly(3, Leaf2({{1, 0x49}, {2, 0x4D}})),
       {16 * MiB, 0, 4 * MiB, 16 * MiB, 0}, {4}},

      // AMD and VIA: the extended leaves alone.
      {"AmdExtendedLeaves", ExtendedLeaves("AuthenticAMD", 0x80000008, 64, 512, 16),
       {8 * MiB, 64 * KiB, 512 * KiB, 8 * MiB, 0}, kNotLeaf4Nor2},
      {"AmdMaxExtendedLeafExactly6", ExtendedLeaves("AuthenticAMD", 0x80000006, 32, 1024, 64),
       {32 * MiB, 32 * KiB, 1 * MiB, 32 * MiB, 0}, kNotLeaf4Nor2},
      {"AmdWithoutL3", ExtendedLeaves("AuthenticAMD", 0x80000008, 64, 512, 0),
       {512 * KiB, 64 * KiB, 512 * KiB, 0, 0}, kNotLeaf4Nor2},
      {"AmdWidestFields", ExtendedLeaves("AuthenticAMD", 0x8000001F, 0xFF, 0xFFFF, 0x3FFF),
       {0x3FFFull * 512 * KiB, 255 * KiB, 0xFFFFull * KiB, 0x3FFFull * 512 * KiB, 0}, kNotLeaf4Nor2},
      {"AmdMaxExtendedLeafTooLow", ExtendedLeaves("AuthenticAMD", 0x80000005, 64, 512, 16),
       {0, 0, 0, 0, 0}, {4, 2, 0x80000005, 0x80000006}},
      {"AmdNoExtendedLeaves", ExtendedLeaves("AuthenticAMD", 0x00000010, 64, 512, 16), {0, 0, 0, 0, 0},
       {4, 2, 0x80000005, 0x80000006}},
      // Level 1 below 1024 bytes: the method fails, and no other is tried for AMD.
      {"AmdWithoutLevel1NoOtherMethod", ExtendedLeaves("AuthenticAMD", 0x80000008, 0, 512, 16),
       {8 * MiB, 0, 512 * KiB, 8 * MiB, 0}, kNotLeaf4Nor2},
      {"CentaurExtendedLeaves", ExtendedLeaves("CentaurHauls", 0x80000006, 64, 1024, 0),
       {1 * MiB, 64 * KiB, 1 * MiB, 0, 0}, kNotLeaf4Nor2},
      {"ViaExtendedLeaves", ExtendedLeaves("VIA VIA VIA ", 0x80000006, 16, 128, 0),
       {128 * KiB, 16 * KiB, 128 * KiB, 0, 0}, kNotLeaf4Nor2},
      {"ViaMaxExtendedLeafTooLow", ExtendedLeaves("VIA VIA VIA ", 0x80000004, 64, 512, 16),
       {0, 0, 0, 0, 0}, {4, 2, 0x80000005, 0x80000006}},
      {"CentaurMaxExtendedLeafTooLow", ExtendedLeaves("CentaurHauls", 0x80000001, 64, 512, 16),
       {0, 0, 0, 0, 0}, {4, 2, 0x80000005, 0x80000006}},

      // Other vendors: leaf 4, then the extended leaves, then the descriptors.
      {"OtherLeaf4FailsExtendedOverwritesLevels1To3",
       OtherVendorLeaf4WithoutLevel1("HygonGenuine", 0x80000008, 32),
       {8 * MiB, 32 * KiB, 1 * MiB, 8 * MiB, 64 * MiB}, {2}},
      {"CyrixLeaf4FailsExtendedOverwritesLevels1To3",
       OtherVendorLeaf4WithoutLevel1("CyrixInstead", 0x80000006, 32),
       {8 * MiB, 32 * KiB, 1 * MiB, 8 * MiB, 64 * MiB}, {2}},
      // Both fail; the descriptors overwrite levels 1 and 2, level 3 of the
      // extended leaves and level 4 of leaf 4 stay.
      {"OtherLeaf4AndExtendedFailThenDescriptors",
       OtherVendorLeaf4WithoutLevel1("NexGenDriven", 0x80000008, 0),
       {8 * MiB, 8 * KiB, 1 * MiB, 8 * MiB, 64 * MiB}, {}},
      // Extended leaves missing: leaf 4's levels 2 and 3 stay, descriptors give level 1 and 2.
      {"OtherLeaf4FailsNoExtendedThenDescriptors",
       OtherVendorLeaf4WithoutLevel1("HygonGenuine", 0x80000005, 32),
       {16 * MiB, 8 * KiB, 1 * MiB, 16 * MiB, 64 * MiB}, {0x80000005, 0x80000006}},
      {"OtherDescriptorsOnly", OtherVendorDescriptorsOnly("  Shanghai  "),
       {6 * MiB, 32 * KiB, 4 * MiB, 6 * MiB, 0}, {4, 0x80000005}},
      {"CyrixDescriptorsOnly", OtherVendorDescriptorsOnly("CyrixInstead"),
       {6 * MiB, 32 * KiB, 4 * MiB, 6 * MiB, 0}, {4, 0x80000005}},
      {"OtherNothingReadable", NothingReadable("HygonGenuine"), {0, 0, 0, 0, 0},
       {4, 2, 0x80000005, 0x80000006}},
      {"IntelNothingReadable", NothingReadable("GenuineIntel"), {0, 0, 0, 0, 0},
       {4, 2, 0x80000000, 0x80000005, 0x80000006}},
  };
}

class CacheSizeTest : public testing::TestWithParam<CacheCase> {};

TEST_P(CacheSizeTest, SizesForLevels0To4) {
  const CacheCase& c = GetParam();
  ScopedSimulatedCpu sim(c.cpu);
  for (int32_t level = 0; level <= 4; ++level) {
    EXPECT_EQ(CacheSizeForLevel(level), c.sizes[level]) << "level " << level;
  }
  for (uint32_t leaf : c.leavesNotAsked) {
    EXPECT_EQ(std::count(sim.leavesAsked().begin(), sim.leavesAsked().end(), leaf), 0)
        << "leaf 0x" << std::hex << leaf << " was executed";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, CacheSizeTest, testing::ValuesIn(CacheCases()),
                         [](const auto& info) { return std::string(info.param.name); });

SimulatedCpu WithLevel4() { return Leaf4WithLevel4(4); }

TEST(CacheSizeForLevelTest, LevelsOutsideZeroToFourGiveZero) {
  ScopedSimulatedCpu sim(WithLevel4());
  for (int32_t level : {5, 6, 8, 255, 256, INT32_MAX, -1, -2, -4, INT32_MIN}) {
    EXPECT_EQ(CacheSizeForLevel(level), 0u) << "level " << level;
  }
  EXPECT_EQ(CacheSizeForLevel(4), 128 * MiB);
}

// The first call fills the table whatever its argument; later calls only read it.
TEST(CacheSizeForLevelTest, FirstCallFillsTableLaterCallsOnlyRead) {
  ScopedSimulatedCpu sim(WithLevel4());
  EXPECT_EQ(CacheSizeTable.filled, 0);
  EXPECT_EQ(CacheSizeForLevel(-1), 0u);
  EXPECT_EQ(CacheSizeTable.filled, 1);
  EXPECT_FALSE(sim.leavesAsked().empty());
  sim.ClearLog();
  EXPECT_EQ(CacheSizeForLevel(1), 32 * KiB);
  EXPECT_EQ(CacheSizeForLevel(0), 8 * MiB);
  EXPECT_EQ(CacheSizeForLevel(4), 128 * MiB);
  EXPECT_TRUE(sim.leavesAsked().empty());
  EXPECT_EQ(sim.xgetbvCalls(), 0);
}

// The fill asks IdentifyCpu for the vendor (leaves 0 and 1) before any method runs.
TEST(CacheSizeForLevelTest, FillStartsWithIdentifyCpu) {
  ScopedSimulatedCpu sim(Leaf4Typical("GenuineIntel"));
  CacheSizeForLevel(0);
  const std::vector<uint32_t> expected = {0, 1, 0, 4, 4, 4, 4, 4};
  EXPECT_EQ(sim.leavesAsked(), expected);
}

// A processor that never reports type 0 is read for sub-leaves 0 to 255 only.
TEST(CacheSizeForLevelTest, Leaf4WalkStopsAfterSubLeaf255) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 4);
  for (uint32_t subLeaf = 0; subLeaf < 300; ++subLeaf) {
    cpu.Set(4, subLeaf, Leaf4Cache(kUnifiedCache, 1, (subLeaf + 1) * 4 * KiB));
  }
  ScopedSimulatedCpu sim(cpu);
  EXPECT_EQ(CacheSizeForLevel(1), 256 * 4 * KiB);  // the size stored by sub-leaf 255
  EXPECT_EQ(std::count(sim.leavesAsked().begin(), sim.leavesAsked().end(), 4u), 256);
}

// What each method reports on its own, called directly on a fresh table.
TEST(CacheSizeMethodTest, MethodsFailAtOnceWithoutTheirLeaf) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 1).Set(4, 0, Leaf4Cache(kDataCache, 1, 32 * KiB)).Set(2, Leaf2({{1, 0x2C}}));
  SetMaxExtendedLeaf(cpu, 0x80000005).Set(0x80000005, {0, 0, 64u << 24, 0});
  ScopedSimulatedCpu sim(cpu);
  EXPECT_FALSE(CacheSizesFromLeaf4());
  EXPECT_FALSE(CacheSizesFromDescriptors());
  EXPECT_FALSE(CacheSizesFromExtendedLeaves());
  EXPECT_EQ(sim.leavesAsked(), (std::vector<uint32_t>{0, 0, 0x80000000}));
  for (uint64_t size : CacheSizeTable.size) EXPECT_EQ(size, 0u);
}

TEST(CacheSizeMethodTest, MethodsSucceedExactlyWhenLevel1Found) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 4).Set(4, 0, Leaf4Cache(kUnifiedCache, 2, 1 * MiB)).Set(2, Leaf2({{1, 0x21}}));
  SetMaxExtendedLeaf(cpu, 0x80000006).Set(0x80000006, {0, 0, 256u << 16, 0});
  ScopedSimulatedCpu sim(cpu);
  EXPECT_FALSE(CacheSizesFromLeaf4());
  EXPECT_FALSE(CacheSizesFromDescriptors());
  EXPECT_FALSE(CacheSizesFromExtendedLeaves());
  // A level-1 size left by an earlier method counts for a later one: none clears the table.
  CacheSizeTable.size[1] = 1024;
  EXPECT_TRUE(CacheSizesFromLeaf4());
  EXPECT_TRUE(CacheSizesFromDescriptors());
  CacheSizeTable.size[1] = 1023;
  EXPECT_FALSE(CacheSizesFromDescriptors());
}

}  // namespace
