// The real processor, read through the hardware CPUID source, against two
// references: the same CPUID leaves decoded here on their own, and what
// Linux reports (cache sizes in /sys; vendor, signature, model name and
// feature flags in /proc/cpuinfo).
//
// The kernel's files describe the processor only where the kernel read what
// the program reads. Under qemu-x86_64 -cpu MODEL, CPUID describes the
// emulated model while the files describe the host; for caches, the kernel
// of an AMD host reads leaf 0x8000001D, which a hypervisor may fill quite
// differently from the leaves 0x80000005/0x80000006 that the program reads.
// Those cases skip with both readings in the reason. A hypervisor may also
// give the kernel another brand string than the program reads while the
// signature agrees; then only the name has no reference.

#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "cpu/cpu_state.h"
#include "cpu/cpuid_source.h"
#include "tests/cpu/kernel_cpu_view.h"

namespace {

// Straight from the instruction, past the program's CpuidSource.
CpuidResult RawCpuid(uint32_t leaf, uint32_t subLeaf = 0) {
  CpuidResult r;
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t Bits(uint32_t value, unsigned high, unsigned low) {
  const unsigned width = high - low + 1;
  return width == 32 ? value : (value >> low) & ((1u << width) - 1);
}

std::string RawVendor() {
  const CpuidResult r = RawCpuid(0);
  char text[13] = {};
  std::memcpy(text, &r.ebx, 4);
  std::memcpy(text + 4, &r.edx, 4);
  std::memcpy(text + 8, &r.ecx, 4);
  return text;
}

std::string RawBrand() {
  if (RawCpuid(0x80000000).eax < 0x80000004) return "";
  char text[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    const CpuidResult r = RawCpuid(0x80000002 + i);
    std::memcpy(text + 16 * i, &r, 16);
  }
  return text;
}

// /proc/cpuinfo's "cpu family", "model" and "stepping", computed the way
// Linux computes them from leaf 1.
std::map<std::string, std::string> SignatureAsLinuxShowsIt() {
  const uint32_t eax = RawCpuid(1).eax;
  uint32_t family = Bits(eax, 11, 8);
  uint32_t model = Bits(eax, 7, 4);
  if (family == 0xF) family += Bits(eax, 27, 20);
  if (family >= 6) model += Bits(eax, 19, 16) << 4;
  return {{"cpu family", std::to_string(family)},
          {"model", std::to_string(model)},
          {"stepping", std::to_string(Bits(eax, 3, 0))}};
}

// Cache sizes of levels 1..4 as the program's method order finds them on
// this processor, decoded here from the raw leaves.
struct LeafReading {
  uint64_t size[5] = {};
  std::string source;  // the leaves the sizes came from
  bool decoded = true;  // false when only the leaf-2 descriptors would give them
};

bool ReadLeaf4(uint64_t (&size)[5]) {
  if (RawCpuid(0).eax < 4) return false;
  for (uint32_t sub = 0; sub < 256; ++sub) {
    const CpuidResult r = RawCpuid(4, sub);
    const uint32_t type = Bits(r.eax, 4, 0);
    if (type == 0) break;
    const uint32_t level = std::min(Bits(r.eax, 7, 5), 4u);
    if (type == 2 || level == 0) continue;  // instruction cache, or no level
    size[level] = uint64_t{Bits(r.ebx, 31, 22) + 1} * (Bits(r.ebx, 21, 12) + 1) *
                  (Bits(r.ebx, 11, 0) + 1) * (uint64_t{r.ecx} + 1);
  }
  return size[1] >= 1024;
}

bool ReadExtendedLeaves(uint64_t (&size)[5]) {
  if (RawCpuid(0x80000000).eax < 0x80000006) return false;
  const CpuidResult l2l3 = RawCpuid(0x80000006);
  size[1] = uint64_t{Bits(RawCpuid(0x80000005).ecx, 31, 24)} << 10;  // KiB
  size[2] = uint64_t{Bits(l2l3.ecx, 31, 16)} << 10;                  // KiB
  size[3] = uint64_t{Bits(l2l3.edx, 31, 18)} << 19;                  // 512 KiB units
  return size[1] >= 1024;
}

LeafReading ReadCacheLeaves() {
  const std::string vendor = RawVendor();
  LeafReading reading;
  const bool extendedOnly =
      vendor == "AuthenticAMD" || vendor == "CentaurHauls" || vendor == "VIA VIA VIA ";
  if (extendedOnly) {
    ReadExtendedLeaves(reading.size);
    reading.source = "leaves 0x80000005/0x80000006";
  } else if (ReadLeaf4(reading.size)) {
    reading.source = "leaf 4";
  } else if (vendor != "GenuineIntel" && ReadExtendedLeaves(reading.size)) {
    reading.source = "leaves 0x80000005/0x80000006";
  } else {
    reading.source = "leaf 2";
    reading.decoded = false;
  }
  return reading;
}

// Where Linux takes the sizes under /sys from.
std::string KernelCacheSource() {
  const std::string vendor = RawVendor();
  if (vendor == "GenuineIntel") return RawCpuid(0).eax >= 4 ? "leaf 4" : "leaf 2";
  if (vendor == "AuthenticAMD" || vendor == "HygonGenuine") {
    const bool topologyExtensions =
        RawCpuid(0x80000000).eax >= 0x80000001 && Bits(RawCpuid(0x80000001).ecx, 22, 22) != 0;
    return topologyExtensions ? "leaf 0x8000001D"
                              : "leaves 0x80000005/0x80000006 recast as leaf 4";
  }
  return "the kernel's own choice of leaves for vendor \"" + vendor + "\"";
}

std::string SizesText(const uint64_t (&size)[5]) {
  std::ostringstream text;
  for (int level = 1; level <= 4; ++level) {
    text << (level > 1 ? ", " : "") << "L" << level << " " << size[level] / 1024 << "K";
  }
  return text.str();
}

uint64_t HighestOfLevels1To3(const uint64_t (&size)[5]) {
  uint64_t highest = 0;
  for (int level = 1; level <= 3; ++level) {
    if (size[level] != 0) highest = size[level];
  }
  return highest;
}

class HostCpuTest : public testing::Test {
 protected:
  // The test stays on one CPU, so that CPUID and that CPU's entries in /proc
  // and /sys describe the same core (the cores of a hybrid processor differ).
  void SetUp() override {
    cpu_ = sched_getcpu();
    savedAffinity_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (cpu_ >= 0 && savedAffinity_) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu_, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    if (cpu_ < 0) cpu_ = 0;
    cpuinfo_ = CpuinfoEntry(cpu_);
    SetCpuidSource(HardwareCpuidSource());
    ResetCpuInfoState();
  }
  void TearDown() override {
    if (savedAffinity_) sched_setaffinity(0, sizeof saved_, &saved_);
    ResetCpuInfoState();
  }

  const std::string* Cpuinfo(const std::string& key) const {
    const auto it = cpuinfo_.find(key);
    return it == cpuinfo_.end() ? nullptr : &it->second;
  }

  // Why /proc/cpuinfo does not describe the processor that CPUID reports
  // here (its vendor, family, model or stepping differ); empty when it does.
  std::string ForeignProcessor() const {
    if (cpuinfo_.empty()) return "/proc/cpuinfo cannot be read";
    std::map<std::string, std::string> cpuid = SignatureAsLinuxShowsIt();
    cpuid["vendor_id"] = RawVendor();
    std::string differences;
    for (const auto& [key, value] : cpuid) {
      const std::string* kernel = Cpuinfo(key);
      if (kernel != nullptr && *kernel != value) {
        differences += "; " + key + ": kernel \"" + *kernel + "\", CPUID \"" + value + "\"";
      }
    }
    if (differences.empty()) return "";
    return "/proc/cpuinfo describes another processor than CPUID reports here (an emulated "
           "one, as under qemu-x86_64 -cpu MODEL)" + differences;
  }

  // Why /proc/cpuinfo's model name is no reference for the processor's
  // name on a processor it otherwise describes; empty when it is one.
  std::string OtherBrandString() const {
    const std::string brand = Trim(RawBrand());
    const std::string* kernel = Cpuinfo("model name");
    if (brand.empty() || kernel == nullptr || *kernel == brand) return "";
    return "the kernel was given another brand string than CPUID gives here (model name \"" +
           *kernel + "\", CPUID \"" + brand +
           "\") while vendor, family, model and stepping agree, as a hypervisor may do";
  }

  int cpu_ = 0;
  cpu_set_t saved_;
  bool savedAffinity_ = false;
  std::map<std::string, std::string> cpuinfo_;
};

// Holds on every host, emulated ones included: the program's decoding of its
// own leaves against this file's.
TEST_F(HostCpuTest, CacheSizesMatchTheirLeavesDecodedIndependently) {
  const LeafReading reading = ReadCacheLeaves();
  if (!reading.decoded) {
    GTEST_SKIP() << "this processor gives its cache sizes through the leaf-2 descriptors only, "
                    "whose table the simulated-processor tests check";
  }
  for (int32_t level = 1; level <= 4; ++level) {
    EXPECT_EQ(CacheSizeForLevel(level), reading.size[level])
        << "level " << level << " from CPUID " << reading.source;
  }
  EXPECT_EQ(CacheSizeForLevel(0), HighestOfLevels1To3(reading.size)) << reading.source;
}

// Linux fills /sys from leaf 4 on Intel processors, as the program does.
TEST_F(HostCpuTest, CacheSizesAgreeWithSysfsWhereTheKernelReadsTheSameLeaf) {
  const SysfsCaches kernel = ReadSysfsCaches(cpu_);
  if (!kernel.problem.empty()) GTEST_SKIP() << kernel.problem;
  if (const std::string foreign = ForeignProcessor(); !foreign.empty()) GTEST_SKIP() << foreign;
  uint64_t kernelSize[5] = {};
  for (const auto& [level, size] : kernel.sizes) {
    if (level >= 1 && level <= 4) kernelSize[level] = size;
  }
  const LeafReading reading = ReadCacheLeaves();
  uint64_t programSize[5] = {};
  for (int32_t level = 1; level <= 4; ++level) programSize[level] = CacheSizeForLevel(level);
  const std::string kernelSource = KernelCacheSource();
  if (reading.source != "leaf 4" || kernelSource != "leaf 4") {
    GTEST_SKIP() << "sysfs comes from CPUID " << kernelSource << " (" << SizesText(kernelSize)
                 << "), the program reads " << reading.source << " ("
                 << SizesText(programSize) << "); under a hypervisor the two need not agree";
  }
  for (int32_t level = 1; level <= 4; ++level) {
    EXPECT_EQ(programSize[level], kernelSize[level])
        << "level " << level << " (sysfs " << kernelSize[level] / 1024 << "K)";
  }
  EXPECT_EQ(CacheSizeForLevel(0), HighestOfLevels1To3(kernelSize));
}

TEST_F(HostCpuTest, NameAgreesWithCpuinfoModelName) {
  if (const std::string foreign = ForeignProcessor(); !foreign.empty()) GTEST_SKIP() << foreign;
  if (const std::string other = OtherBrandString(); !other.empty()) GTEST_SKIP() << other;
  const std::string* modelName = Cpuinfo("model name");
  if (modelName == nullptr) GTEST_SKIP() << "/proc/cpuinfo has no \"model name\" line";
  if (ReadCpuid(0x80000000).eax < 0x80000004) {
    GTEST_SKIP() << "the processor has no brand string; the kernel names it its own way";
  }
  EXPECT_EQ(Trim(CpuNameString()), *modelName);
}

// The kernel shows a feature flag only when the processor reports it and the
// kernel has enabled it; "avx" stands for OSXSAVE, the XCR0 state and AVX
// together (the kernel hides osxsave and clears avx without the YMM state).
TEST_F(HostCpuTest, FeatureLevelAgreesWithCpuinfoFlags) {
  if (const std::string foreign = ForeignProcessor(); !foreign.empty()) GTEST_SKIP() << foreign;
  const std::string* flagsLine = Cpuinfo("flags");
  if (flagsLine == nullptr) GTEST_SKIP() << "/proc/cpuinfo has no \"flags\" line";
  std::set<std::string> flags;
  std::istringstream words(*flagsLine);
  for (std::string word; words >> word;) flags.insert(word);
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (!flags.count(name)) return false;
    }
    return true;
  };
  int32_t expected = 4;
  if (has({"pni"})) expected = 5;
  if (expected == 5 && has({"ssse3"})) expected = 6;
  if (expected == 6 && has({"sse4_1"})) expected = 8;
  if (expected == 8 && has({"popcnt"})) expected = 9;
  if (expected == 9 && has({"sse4_2"})) expected = 10;
  if (expected == 10 && has({"avx"})) expected = 11;
  if (expected == 11 && has({"pclmulqdq", "aes"})) expected = 12;
  if (expected == 12 && has({"avx2"})) expected = 13;
  if (expected == 13 && has({"fma", "f16c", "bmi1", "bmi2", "abm"})) expected = 14;
  // The kernel also hides avx512f when XCR0 lacks the AVX-512 state, which
  // the walk does not examine; that case is told apart by the raw CPUID bit.
  if (expected == 14 && (has({"avx512f"}) || Bits(RawCpuid(7, 0).ebx, 16, 16) != 0)) expected = 15;
  EXPECT_EQ(CpuFeatureLevel(), expected) << "flags: " << *flagsLine;
}

TEST_F(HostCpuTest, VendorAgreesWithCpuinfoVendorId) {
  if (const std::string foreign = ForeignProcessor(); !foreign.empty()) GTEST_SKIP() << foreign;
  const std::string* vendorId = Cpuinfo("vendor_id");
  const std::string* family = Cpuinfo("cpu family");
  const std::string* model = Cpuinfo("model");
  if (vendorId == nullptr || family == nullptr || model == nullptr) {
    GTEST_SKIP() << "/proc/cpuinfo lacks vendor_id, cpu family or model";
  }
  int32_t vendor = -1;
  uint32_t cpuFamily = 0;
  uint32_t cpuModel = 0;
  IdentifyCpu(&vendor, &cpuFamily, &cpuModel);
  const std::map<std::string, int32_t> known = {{"GenuineIntel", kVendorIntel},
                                                {"AuthenticAMD", kVendorAmd},
                                                {"CentaurHauls", kVendorVia},
                                                {"VIA VIA VIA ", kVendorVia},
                                                {"CyrixInstead", kVendorCyrix},
                                                {"NexGenDriven", kVendorNexGen}};
  const auto it = known.find(*vendorId);
  EXPECT_EQ(vendor, it == known.end() ? kVendorOther : it->second) << "vendor_id " << *vendorId;
  // Linux adds the extended family only for base family 15 and merges the
  // extended model only for families 6 and above, which agrees with the
  // rules used here on every processor that reports those fields as its
  // documentation describes.
  EXPECT_EQ(cpuFamily, static_cast<uint32_t>(std::stoul(*family)));
  EXPECT_EQ(cpuModel, static_cast<uint32_t>(std::stoul(*model)));
}

}  // namespace
