// CacheDescriptorTable and CacheSizesFromDescriptors: every entry
// of the descriptor table through a simulated leaf 2, every other byte value
// matching nothing, and every byte position read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "cpu/cache_descriptors.h"
#include "cpu/cpu_info.h"
#include "tests/cpu/cpu_builders.h"
#include "tests/support/simulated_cpu.h"

namespace {

// Checks how leaf 2 descriptor bytes become cache sizes, against a second copy of the table kept
// here so that a wrong entry on either side shows up. PartRow searches this copy, and one test
// compares it with FindCacheDescriptor byte by byte. The leaf tests go through CacheSizeForLevel
// on a processor built by DescriptorCpu. The first query fills a shared size table and later ones
// only read it, so each case installs its own ScopedSimulatedCpu before asking.
struct DescriptorRow {
  uint8_t descriptor;
  uint8_t level;
  uint64_t size;
};

// The descriptor table written out again, by cache size.
const DescriptorRow kPartTable[] = {
    {0x0A, 1, 8 * KiB},
    {0x0C, 1, 16 * KiB},
    {0x0D, 1, 16 * KiB},
    {0x21, 2, 256 * KiB},
    {0x22, 3, 512 * KiB},
    {0x23, 3, 1 * MiB},
    {0x25, 3, 2 * MiB},
    {0x29, 3, 4 * MiB},
    {0x2C, 1, 32 * KiB},
    {0x39, 2, 128 * KiB},
    {0x3A, 2, 192 * KiB},
    {0x3B, 2, 128 * KiB},
    {0x3C, 2, 256 * KiB},
    {0x3D, 2, 384 * KiB},
    {0x3E, 2, 512 * KiB},
    {0x41, 2, 128 * KiB},
    {0x42, 2, 256 * KiB},
    {0x43, 2, 512 * KiB},
    {0x44, 2, 1 * MiB},
    {0x45, 2, 2 * MiB},
    {0x46, 3, 4 * MiB},
    {0x47, 3, 8 * MiB},
    {0x48, 2, 3 * MiB},
    {0x49, 2, 4 * MiB},
    {0x4A, 3, 6 * MiB},
    {0x4B, 3, 8 * MiB},
    {0x4C, 3, 12 * MiB},
    {0x4D, 3, 16 * MiB},
    {0x4E, 2, 6 * MiB},
    {0x60, 1, 16 * KiB},
    {0x66, 1, 8 * KiB},
    {0x67, 1, 16 * KiB},
    {0x68, 1, 32 * KiB},
    {0x78, 2, 1 * MiB},
    {0x79, 2, 128 * KiB},
    {0x7A, 2, 256 * KiB},
    {0x7B, 2, 512 * KiB},
    {0x7C, 2, 1 * MiB},
    {0x7D, 2, 2 * MiB},
    {0x7F, 2, 512 * KiB},
    {0x82, 2, 256 * KiB},
    {0x83, 2, 512 * KiB},
    {0x84, 2, 1 * MiB},
    {0x85, 2, 2 * MiB},
    {0x86, 2, 512 * KiB},
    {0x87, 2, 1 * MiB},
    {0xD0, 3, 512 * KiB},
    {0xD1, 3, 1 * MiB},
    {0xD2, 3, 2 * MiB},
    {0xD6, 3, 1 * MiB},
    {0xD7, 3, 2 * MiB},
    {0xD8, 3, 4 * MiB},
    {0xDC, 3, 1536 * KiB},
    {0xDD, 3, 3 * MiB},
    {0xDE, 3, 6 * MiB},
    {0xE2, 3, 2 * MiB},
    {0xE3, 3, 4 * MiB},
    {0xE4, 3, 8 * MiB},
    {0xEA, 3, 12 * MiB},
    {0xEB, 3, 18 * MiB},
    {0xEC, 3, 24 * MiB},
};

// Both counts are pinned, so adding or dropping an entry on one side alone stops the build.
static_assert(std::size(kPartTable) == 61);
static_assert(kCacheDescriptorCount == 61);

// Returns null for a byte that names no cache, which the tests use as the expected answer for a
// failed lookup.
const DescriptorRow* PartRow(uint8_t descriptor) {
  for (const DescriptorRow& row : kPartTable) {
    if (row.descriptor == descriptor) return &row;
  }
  return nullptr;
}

// An Intel processor whose largest basic leaf is 2, so that only the
// descriptors are read.
SimulatedCpu DescriptorCpu(CpuidResult leaf2) {
  SimulatedCpu cpu;
  return cpu.Vendor("GenuineIntel", 2).Set(1, {SignatureFor(6, 0x0F), 0, 0, 0}).Set(2, leaf2);
}

class DescriptorEntryTest : public testing::TestWithParam<DescriptorRow> {};

TEST_P(DescriptorEntryTest, GivesItsLevelAndSize) {
  const DescriptorRow& row = GetParam();
  // The descriptor goes in byte 1 because byte 0 holds the repeat count and would be ignored.
  ScopedSimulatedCpu sim(DescriptorCpu(Leaf2({{1, row.descriptor}})));
  for (int32_t level = 1; level <= 4; ++level) {
    // The other levels must stay 0, so an entry filed under the wrong level fails twice: once
    // where its size is missing and once where it turns up.
    EXPECT_EQ(CacheSizeForLevel(level), level == row.level ? row.size : 0) << "level " << level;
  }
  // Level 0 asks for the last cache level; with a single cache stored, that is this row's, even
  // when it is level 1.
  EXPECT_EQ(CacheSizeForLevel(0), row.size);
}

INSTANTIATE_TEST_SUITE_P(PartTable, DescriptorEntryTest, testing::ValuesIn(kPartTable),
                         [](const auto& info) {
                           // "Descriptor", two hex digits and the terminator take 13 bytes. The
                           // descriptors are distinct, so the test names are too, as GoogleTest
                           // requires.
                           char name[16];
                           std::snprintf(name, sizeof name, "Descriptor%02X", info.param.descriptor);
                           return std::string(name);
                         });

// The lookup agrees with the documented table for all 256 byte values: the 61 entries and nothing else.
TEST(CacheDescriptorTableTest, LookupMatchesPartForEveryByte) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int value = 0; value <= 0xFF; ++value) {
    SCOPED_TRACE("byte " + std::to_string(value));
    const CacheDescriptor* found = FindCacheDescriptor(static_cast<uint8_t>(value));
    const DescriptorRow* row = PartRow(static_cast<uint8_t>(value));
    // Compares presence only. Being fatal, it also guarantees that found is not null once the row
    // below is known to exist.
    ASSERT_EQ(found != nullptr, row != nullptr);
    if (row == nullptr) continue;
    EXPECT_EQ(found->descriptor, value);
    EXPECT_EQ(found->level, row->level);
    EXPECT_EQ(CacheDescriptorSize(*found), row->size);
  }
}

TEST(CacheDescriptorTableTest, EveryEntryIsADataCacheOfLevel1To3InWhole8KiB) {
  for (const CacheDescriptor& d : CacheDescriptorTable) {
    SCOPED_TRACE("descriptor " + std::to_string(d.descriptor));
    EXPECT_GE(d.level, 1);
    EXPECT_LE(d.level, 3);
    // For example, the 1536 KiB entry is 192 units of 8 KiB.
    EXPECT_EQ(CacheDescriptorSize(d) % (8 * KiB), 0u);
  }
}

// A byte value that names no cache stores nothing, wherever it stands.
TEST(CacheDescriptorLeafTest, OtherByteValuesMatchNothingAtAnyPosition) {
  for (int value = 0; value <= 0xFF; ++value) {
    // Skipping the 61 known descriptors leaves 195 values, 0x00 and 0xFF among them.
    if (PartRow(static_cast<uint8_t>(value)) != nullptr) continue;
    SCOPED_TRACE("byte " + std::to_string(value));
    const auto b = static_cast<uint8_t>(value);
    // Filling all 16 bytes tests every position at once: any single match would leave a nonzero
    // size at some level. A new simulated processor is needed for each value, or the sizes stored
    // for the previous one would be read again.
    ScopedSimulatedCpu sim(DescriptorCpu(Leaf2({{0, b}, {1, b}, {2, b}, {3, b}, {4, b}, {5, b},
                                                 {6, b}, {7, b}, {8, b}, {9, b}, {10, b}, {11, b},
                                                 {12, b}, {13, b}, {14, b}, {15, b}})));
    for (int32_t level = 0; level <= 4; ++level) EXPECT_EQ(CacheSizeForLevel(level), 0u);
  }
}

// Bytes 1 to 15 are all looked up; byte 0, the repeat count, is cleared first.
TEST(CacheDescriptorLeafTest, EveryPositionButTheCountByteIsRead) {
  for (int position = 0; position < 16; ++position) {
    SCOPED_TRACE("position " + std::to_string(position));
    ScopedSimulatedCpu sim(DescriptorCpu(Leaf2({{position, 0x2C}})));
    // 0x2C is a 32 KiB level 1 cache, so a position that is skipped shows up as 0. At position 0
    // the same byte is a repeat count and must give nothing.
    EXPECT_EQ(CacheSizeForLevel(1), position == 0 ? 0 : 32 * KiB);
  }
}

// Leaf 2 is executed once, whatever repeat count its lowest byte gives.
TEST(CacheDescriptorLeafTest, Leaf2ExecutedOnceWhateverTheCount) {
  // The count byte says 3, while the other two bytes describe 32 KiB at level 1 and 2 MiB at level
  // 2.
  ScopedSimulatedCpu sim(DescriptorCpu(Leaf2({{0, 0x03}, {1, 0x2C}, {2, 0x45}})));
  EXPECT_EQ(CacheSizeForLevel(2), 2 * MiB);
  // Counts the log entries for leaf 2; a loop that obeyed the repeat count would leave three.
  EXPECT_EQ(std::count(sim.leavesAsked().begin(), sim.leavesAsked().end(), 2u), 1);
}

}  // namespace
