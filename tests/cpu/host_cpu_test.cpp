// The real processor, read through the hardware CPUID source, against what
// Linux reports about it: cache sizes in /sys, the model name and the
// feature flags in /proc/cpuinfo.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "cpu/cpu_info.h"
#include "cpu/cpu_state.h"
#include "cpu/cpuid_source.h"

namespace {

namespace fs = std::filesystem;

const char kCacheDir[] = "/sys/devices/system/cpu/cpu0/cache";

std::optional<std::string> ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// "32K", "1024K", "36608K" (the kernel writes K; M and G are taken too).
std::optional<uint64_t> ParseSize(const std::string& text) {
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  const std::string unit = text.substr(used);
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return std::nullopt;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The first value of a "key<tabs>: value" line of /proc/cpuinfo.
std::optional<std::string> CpuinfoField(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

class HostCpuTest : public testing::Test {
 protected:
  void SetUp() override {
    SetCpuidSource(HardwareCpuidSource());
    ResetCpuInfoState();
  }
  void TearDown() override { ResetCpuInfoState(); }
};

// Linux reads the same leaf 4 (Intel) or the AMD cache leaves; the data and
// unified caches of each level must agree with what CacheSizeForLevel gives.
TEST_F(HostCpuTest, CacheSizesAgreeWithSysfs) {
  std::error_code error;
  if (!fs::is_directory(kCacheDir, error)) {
    GTEST_SKIP() << kCacheDir << " is missing: the kernel exposes no cache information here";
  }
  std::map<int, uint64_t> kernelSizes;  // level -> bytes, data and unified caches only
  int entries = 0;
  for (int index = 0;; ++index) {
    const fs::path dir = fs::path(kCacheDir) / ("index" + std::to_string(index));
    if (!fs::is_directory(dir, error)) break;
    const auto level = ReadLine(dir / "level");
    const auto type = ReadLine(dir / "type");
    const auto sizeText = ReadLine(dir / "size");
    if (!level || !type || !sizeText) {
      GTEST_SKIP() << dir << " lacks a readable level, type or size file";
    }
    const auto size = ParseSize(*sizeText);
    ASSERT_TRUE(size.has_value()) << dir << "/size reads '" << *sizeText << "'";
    ++entries;
    if (*type == "Instruction") continue;
    ASSERT_TRUE(*type == "Data" || *type == "Unified") << dir << "/type reads '" << *type << "'";
    kernelSizes[std::stoi(*level)] = *size;  // a later index replaces, as a later sub-leaf does
  }
  if (entries == 0) GTEST_SKIP() << kCacheDir << " lists no index* directories";

  for (int32_t level = 1; level <= 4; ++level) {
    const uint64_t kernel = kernelSizes.count(level) ? kernelSizes[level] : 0;
    EXPECT_EQ(CacheSizeForLevel(level), kernel) << "level " << level << " (sysfs "
                                                << kernel / 1024 << "K)";
  }
  uint64_t highest = 0;
  for (int32_t level = 1; level <= 3; ++level) {
    if (kernelSizes.count(level) && kernelSizes[level] != 0) highest = kernelSizes[level];
  }
  EXPECT_EQ(CacheSizeForLevel(0), highest);
}

TEST_F(HostCpuTest, NameAgreesWithCpuinfoModelName) {
  const auto modelName = CpuinfoField("model name");
  if (!modelName) GTEST_SKIP() << "/proc/cpuinfo has no \"model name\" line";
  if (ReadCpuid(0x80000000).eax < 0x80000004) {
    GTEST_SKIP() << "the processor has no brand string; the kernel names it its own way";
  }
  EXPECT_EQ(Trim(CpuNameString()), *modelName);
}

// The kernel shows a feature flag only when the processor reports it and the
// kernel has enabled it; "avx" stands for OSXSAVE, the XCR0 state and AVX
// together (the kernel hides osxsave and clears avx without the YMM state).
TEST_F(HostCpuTest, FeatureLevelAgreesWithCpuinfoFlags) {
  const auto flagsLine = CpuinfoField("flags");
  if (!flagsLine) GTEST_SKIP() << "/proc/cpuinfo has no \"flags\" line";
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
  if (expected == 14 && (has({"avx512f"}) || ((ReadCpuid(7, 0).ebx >> 16) & 1) != 0)) expected = 15;
  EXPECT_EQ(CpuFeatureLevel(), expected) << "flags: " << *flagsLine;
}

TEST_F(HostCpuTest, VendorAgreesWithCpuinfoVendorId) {
  const auto vendorId = CpuinfoField("vendor_id");
  const auto family = CpuinfoField("cpu family");
  const auto model = CpuinfoField("model");
  if (!vendorId || !family || !model) {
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
  // rules used here on every processor that reports those fields as its documentation describes.
  EXPECT_EQ(cpuFamily, static_cast<uint32_t>(std::stoul(*family)));
  EXPECT_EQ(cpuModel, static_cast<uint32_t>(std::stoul(*model)));
}

}  // namespace
