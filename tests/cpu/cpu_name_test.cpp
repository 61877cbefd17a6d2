// CpuNameString: the brand string path, the fallback text, and the
// buffer that every call rewrites.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "cpu/cpu_name.h"
#include "tests/cpu/cpu_builders.h"
#include "tests/support/simulated_cpu.h"

namespace {

#define KORV_48_CHARACTERS "Korvastelino Test Processor: 48 characters long!"
static_assert(sizeof(KORV_48_CHARACTERS) == 49);
const std::string k48Characters = KORV_48_CHARACTERS;

struct NameCase {
  const char* name;
  uint32_t maxExtendedLeaf;
  std::string brand;  // up to 48 bytes in leaves 0x80000002..4
  const char* vendor;
  uint32_t leaf1Eax;
  std::string text;
  std::vector<uint32_t> leaves;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint32_t> kBrandLeaves = {0x80000000, 0x80000002, 0x80000003, 0x80000004};
const std::vector<uint32_t> kFallbackLeaves = {0x80000000, 0, 1};
const std::string kIntelBrand = "Intel(R) Core(TM) i7-3770 CPU @ 3.40GHz";

const NameCase kNameCases[] = {
    {"BrandAtExactly80000004", 0x80000004, kIntelBrand, "GenuineIntel", SignatureFor(6, 0x3A),
     kIntelBrand, kBrandLeaves},
    {"BrandAt80000008", 0x80000008, kIntelBrand, "GenuineIntel", SignatureFor(6, 0x3A), kIntelBrand,
     kBrandLeaves},
    // Compared as unsigned: the largest value takes the brand path too.
    {"BrandAtFFFFFFFF", 0xFFFFFFFF, "AMD Ryzen 7", "AuthenticAMD", SignatureFor(0x17, 1),
     "AMD Ryzen 7", kBrandLeaves},
    {"Brand48CharactersWithoutNul", 0x80000004, k48Characters, "GenuineIntel", 0, k48Characters,
     kBrandLeaves},
    {"BrandLeadingAndTrailingSpacesKept", 0x80000004, "       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz ",
     "GenuineIntel", 0, "       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz ", kBrandLeaves},
    {"BrandEndsAtFirstNul", 0x80000004, std::string("VIA Nano\0 processor", 19), "CentaurHauls", 0,
     "VIA Nano", kBrandLeaves},
    {"EmptyBrand", 0x80000004, "", "GenuineIntel", SignatureFor(6, 0x0F), "", kBrandLeaves},
    {"FallbackAt80000003", 0x80000003, kIntelBrand, "GenuineIntel", SignatureFor(6, 0x0F),
     "GenuineIntel Family 06H Model 0FH", kFallbackLeaves},
    {"FallbackAt80000000", 0x80000000, kIntelBrand, "AuthenticAMD", SignatureFor(0x17, 1),
     "AuthenticAMD Family 17H Model 01H", kFallbackLeaves},
    {"FallbackBelow80000000", 0x0000000D, kIntelBrand, "CyrixInstead", SignatureFor(5, 4),
     "CyrixInstead Family 05H Model 04H", kFallbackLeaves},
    {"FallbackAtZero", 0, kIntelBrand, "NexGenDriven", SignatureFor(5, 0),
     "NexGenDriven Family 05H Model 00H", kFallbackLeaves},
    // Family and model as IdentifyCpu computes them: extended fields always taken.
    {"FallbackExtendedModelMerged", 0x80000001, "", "GenuineIntel", Signature(6, 0, 0xA, 3),
     "GenuineIntel Family 06H Model 3AH", kFallbackLeaves},
    {"FallbackExtendedFamilyAdded", 0x80000001, "", "GenuineIntel", Signature(6, 2, 0, 0),
     "GenuineIntel Family 08H Model 00H", kFallbackLeaves},
    {"FallbackUpperCaseHex", 0x80000001, "", "AuthenticAMD", Signature(15, 0xAF - 15, 0xD, 0xB),
     "AuthenticAMD Family AFH Model BDH", kFallbackLeaves},
    // A family above 255 prints its low 8 bits only.
    {"FallbackFamily256", 0x80000001, "", "AuthenticAMD", Signature(15, 241, 0xF, 0xF),
     "AuthenticAMD Family 00H Model FFH", kFallbackLeaves},
    {"FallbackFamily270", 0x80000001, "", "AuthenticAMD", Signature(15, 255, 0, 0),
     "AuthenticAMD Family 0EH Model 00H", kFallbackLeaves},
    // The suffix goes at the first 0 byte, inside a vendor string that holds one.
    {"FallbackShortVendorString", 0x80000001, "", "Ab", SignatureFor(6, 0x0F),
     "Ab Family 06H Model 0FH", kFallbackLeaves},
    {"FallbackEmptyVendorString", 0x80000001, "", "", SignatureFor(6, 0x0F), " Family 06H Model 0FH",
     kFallbackLeaves},
    {"FallbackVendorWithSpaces", 0x80000001, "", "  Shanghai  ", SignatureFor(7, 0x3B),
     "  Shanghai   Family 07H Model 3BH", kFallbackLeaves},
};

class CpuNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(CpuNameTest, Text) {
  const NameCase& c = GetParam();
  SimulatedCpu cpu;
  cpu.Vendor(c.vendor, 0xD).Set(1, {c.leaf1Eax, 0, 0, 0});
  SetBrand(cpu, c.brand);
  SetMaxExtendedLeaf(cpu, c.maxExtendedLeaf);
  ScopedSimulatedCpu sim(cpu);
  char* text = CpuNameString();
  EXPECT_EQ(text, CpuNameBuffer);
  EXPECT_EQ(std::string(text), c.text);
  EXPECT_EQ(sim.leavesAsked(), c.leaves);
}

INSTANTIATE_TEST_SUITE_P(Names, CpuNameTest, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

SimulatedCpu BrandCpu(const std::string& brand) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD).Set(1, {SignatureFor(6, 0x0F), 0, 0, 0});
  SetBrand(cpu, brand);
  return SetMaxExtendedLeaf(cpu, 0x80000004);
}

SimulatedCpu FallbackCpu() {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD).Set(1, {SignatureFor(6, 0x0F), 0, 0, 0});
  SetBrand(cpu, k48Characters);
  return SetMaxExtendedLeaf(cpu, 0x80000003);
}

// The brand path writes bytes 0..47 and no terminator; byte 48 is 0 because
// nothing ever writes it, not even after a fallback text was there.
TEST(CpuNameBufferTest, BrandOf48BytesEndsAtByte48) {
  {
    ScopedSimulatedCpu sim(FallbackCpu());
    CpuNameString();
  }
  ScopedSimulatedCpu sim(BrandCpu(k48Characters));
  const char* text = CpuNameString();
  EXPECT_EQ(std::strlen(text), 48u);
  EXPECT_EQ(std::string(text), k48Characters);
  EXPECT_EQ(CpuNameBuffer[48], '\0');
}

// The fallback text fits in 36 bytes with its three 0 bytes, and a longer
// text left in the buffer by a brand string does not show through.
TEST(CpuNameBufferTest, FallbackEndsWithThreeZeroBytes) {
  {
    ScopedSimulatedCpu sim(BrandCpu(k48Characters));
    CpuNameString();
  }
  ScopedSimulatedCpu sim(FallbackCpu());
  const char* text = CpuNameString();
  const std::string expected = "GenuineIntel Family 06H Model 0FH";
  ASSERT_EQ(std::string(text), expected);
  ASSERT_EQ(expected.size() + 3, 36u);
  for (size_t i = expected.size(); i < 36; ++i) EXPECT_EQ(CpuNameBuffer[i], '\0') << "byte " << i;
}

// The caller may trim the text in place; the next call rebuilds it in full.
TEST(CpuNameBufferTest, NewCallUndoesTrimmingInPlace) {
  const std::string brand = "   Intel(R) Xeon(R) Processor @ 2.00GHz   ";
  ScopedSimulatedCpu sim(BrandCpu(brand));
  char* first = CpuNameString();
  std::memmove(first, first + 3, std::strlen(first + 3) + 1);
  first[std::strlen(first) - 3] = '\0';
  ASSERT_EQ(std::string(first), "Intel(R) Xeon(R) Processor @ 2.00GHz");
  sim.ClearLog();
  char* second = CpuNameString();
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::string(second), brand);
  EXPECT_EQ(sim.leavesAsked(), kBrandLeaves);  // nothing cached
}

TEST(CpuNameBufferTest, FallbackRebuiltAfterTrimming) {
  ScopedSimulatedCpu sim(FallbackCpu());
  char* text = CpuNameString();
  text[0] = '\0';
  EXPECT_EQ(std::string(CpuNameString()), "GenuineIntel Family 06H Model 0FH");
}

}  // namespace
