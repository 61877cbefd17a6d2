// IdentifyCpu: vendor tests in their order, family and model
// arithmetic, null pointers, and CPUID executed afresh at every call.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "tests/cpu/cpu_builders.h"
#include "tests/support/simulated_cpu.h"

namespace {

struct VendorCase {
  const char* name;
  const char* vendorString;  // the 12 characters in EBX, EDX, ECX order
  int32_t vendor;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.name; }

const VendorCase kVendorCases[] = {
    {"GenuineIntel", "GenuineIntel", kVendorIntel},
    {"AuthenticAMD", "AuthenticAMD", kVendorAmd},
    {"CentaurHauls", "CentaurHauls", kVendorVia},
    {"VIA_VIA_VIA", "VIA VIA VIA ", kVendorVia},
    {"CyrixInstead", "CyrixInstead", kVendorCyrix},
    {"NexGenDriven", "NexGenDriven", kVendorNexGen},
    {"HygonGenuine", "HygonGenuine", kVendorOther},
    {"Zhaoxin", "  Shanghai  ", kVendorOther},
    {"EmptyString", "", kVendorOther},
    {"NearMissIntel", "GenuineIotel", kVendorOther},
    {"NearMissAmd", "AuthenticAMd", kVendorOther},
    // Only one register is compared per test; the other eight characters are not examined.
    {"OnlyEcxNtel", "XXXXXXXXntel", kVendorIntel},
    {"OnlyEcxCamd", "xxxxyyyycAMD", kVendorAmd},
    {"OnlyEbxCent", "CentXXXXXXXX", kVendorVia},
    {"OnlyEbxVia", "VIA XXXXXXXX", kVendorVia},
    {"OnlyEbxCyri", "CyriXXXXXXXX", kVendorCyrix},
    {"OnlyEbxNexG", "NexGXXXXXXXX", kVendorNexGen},
    // The characters in the wrong register match nothing.
    {"NtelInEbx", "ntelXXXXXXXX", kVendorOther},
    {"CentInEcx", "XXXXXXXXCent", kVendorOther},
    {"ViaWithoutBlank", "VIAxVIAxVIAx", kVendorOther},
    // The first test in the table's order decides.
    {"EcxNtelBeforeEbxCent", "CentXXXXntel", kVendorIntel},
    {"EcxCamdBeforeEbxCyri", "CyriXXXXcAMD", kVendorAmd},
    {"EcxNtelBeforeEbxNexG", "NexGXXXXntel", kVendorIntel},
};

class VendorTest : public testing::TestWithParam<VendorCase> {};

TEST_P(VendorTest, VendorCodeAndFamilyModelStillWritten) {
  const VendorCase& c = GetParam();
  SimulatedCpu cpu;
  cpu.Vendor(c.vendorString, 0xD).Set(1, {SignatureFor(6, 0x3A), 0, 0, 0});
  ScopedSimulatedCpu sim(cpu);
  int32_t vendor = -7;
  uint32_t family = 0xDEAD;
  uint32_t model = 0xBEEF;
  IdentifyCpu(&vendor, &family, &model);
  EXPECT_EQ(vendor, c.vendor);
  EXPECT_EQ(family, 6u);
  EXPECT_EQ(model, 0x3Au);
}

INSTANTIATE_TEST_SUITE_P(Vendors, VendorTest, testing::ValuesIn(kVendorCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SignatureCase {
  const char* name;
  uint32_t eax;  // leaf 1 EAX
  uint32_t family;
  uint32_t model;
};

// Parameterised test output names the case rather than dumping its bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

const SignatureCase kSignatureCases[] = {
    {"Family6Model0F", Signature(6, 0, 0xF, 0), 6, 0x0F},
    {"BaseFamily15ExtFamily8", Signature(15, 8, 1, 0), 0x17, 0x01},
    {"BaseModelAExtModel3", Signature(6, 0, 0xA, 3), 6, 0x3A},
    {"AllZero", 0, 0, 0},
    // The extended family is added whatever the base family is.
    {"ExtFamilyAddedToBase6", Signature(6, 1, 5, 5), 7, 0x55},
    {"ExtFamilyAddedToBase0", Signature(0, 0x20, 0, 0), 0x20, 0},
    // The extended model is merged whatever the family is.
    {"ExtModelMergedForFamily5", Signature(5, 0, 0, 2), 5, 0x20},
    {"ExtModelMergedForFamily4", Signature(4, 0, 0xC, 0xF), 4, 0xFC},
    {"HighestFamilyAndModel", Signature(15, 0xFF, 0xF, 0xF), 270, 0xFF},
    {"FamilyAbove255", Signature(15, 241, 1, 0), 256, 0x01},
    // Stepping (3..0), processor type (13..12) and reserved bits (15..14, 31..28) are not used.
    {"OtherFieldsIgnored", Signature(6, 0, 0xA, 3) | 0xF000F00F, 6, 0x3A},
    {"OnlyOtherFieldsSet", 0xF000F00F, 0, 0},
};

class SignatureTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, FamilyAndModel) {
  const SignatureCase& c = GetParam();
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD).Set(1, {c.eax, 0, 0, 0});
  ScopedSimulatedCpu sim(cpu);
  int32_t vendor = -1;
  uint32_t family = 0xDEAD;
  uint32_t model = 0xBEEF;
  IdentifyCpu(&vendor, &family, &model);
  EXPECT_EQ(vendor, kVendorIntel);
  EXPECT_EQ(family, c.family);
  EXPECT_EQ(model, c.model);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureTest, testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every combination of null and non-null pointers: each non-null one gets
// its value, and leaves 0 and 1 are executed at every call all the same.
TEST(IdentifyCpuTest, NullPointersAreSkipped) {
  SimulatedCpu cpu;
  cpu.Vendor("AuthenticAMD", 0x10).Set(1, {SignatureFor(0x17, 0x31), 0, 0, 0});
  ScopedSimulatedCpu sim(cpu);
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE("pointer mask " + std::to_string(mask));
    int32_t vendor = -1;
    uint32_t family = 0;
    uint32_t model = 0;
    sim.ClearLog();
    IdentifyCpu((mask & 1) ? &vendor : nullptr, (mask & 2) ? &family : nullptr,
                (mask & 4) ? &model : nullptr);
    EXPECT_EQ(vendor, (mask & 1) ? kVendorAmd : -1);
    EXPECT_EQ(family, (mask & 2) ? 0x17u : 0u);
    EXPECT_EQ(model, (mask & 4) ? 0x31u : 0u);
    EXPECT_EQ(sim.leavesAsked(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(sim.xgetbvCalls(), 0);
  }
}

TEST(IdentifyCpuTest, NothingIsCached) {
  SimulatedCpu cpu;
  cpu.Vendor("CentaurHauls", 0xD).Set(1, {SignatureFor(6, 0x0F), 0, 0, 0});
  ScopedSimulatedCpu sim(cpu);
  int32_t vendor = -1;
  IdentifyCpu(&vendor, nullptr, nullptr);
  IdentifyCpu(&vendor, nullptr, nullptr);
  EXPECT_EQ(vendor, kVendorVia);
  EXPECT_EQ(sim.leavesAsked(), (std::vector<uint32_t>{0, 1, 0, 1}));
}

}  // namespace
