// After each 256-bit loop of CopyUnaligned256 (ascending and descending with
// ordinary stores, ascending with non-temporal ones) the upper halves of the
// vector registers are back in their initial state. The bytes come out right
// either way; a dirty upper state instead costs the caller's SSE code a
// transition or a false dependency on every instruction that follows. The
// state is read with XGETBV and ECX = 1 (XINUSE), whose bit 2 covers the
// upper halves of ymm0-15.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpuid_source.h"
#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"

namespace {

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint64_t kSseAndAvxState = 0x6;  // XCR0 bits 1 and 2
constexpr uint32_t kXgetbvIndex1 = 1u << 2;  // CPUID 0Dh.1 EAX
constexpr uint64_t kUpperState = 1u << 2;    // XINUSE

uint64_t StateInUse() { return HardwareCpuidSource().xgetbv(1); }

// 256-bit code of the test's own, in asm: this file is built for SSE only.
void DirtyUpperState() { asm volatile("vcmpps $15, %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"); }

// VZEROUPPER changes no register that the compiler may hold in a function
// built for SSE, but say so anyway.
void CleanUpperState() {
  asm volatile("vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
               "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// Empty when this processor shows the upper state faithfully, else why not.
// XGETBV with ECX = 1 is executed only where CPUID offers it: on processors
// without that form it faults (qemu-user's Haswell and SandyBridge models).
std::string WhyTheUpperStateCannotBeRead() {
  const CpuidSource hardware = HardwareCpuidSource();
  const CpuidResult leaf1 = hardware.cpuid(1, 0);
  if ((leaf1.ecx & kOsxsave) == 0 || (leaf1.ecx & kAvx) == 0) {
    return "this processor (or its OS) has no AVX";
  }
  if ((hardware.xgetbv(0) & kSseAndAvxState) != kSseAndAvxState) {
    return "the OS does not enable the 256-bit register state (XCR0)";
  }
  if (hardware.cpuid(0, 0).eax < 0xD || (hardware.cpuid(0xD, 1).eax & kXgetbvIndex1) == 0) {
    return "CPUID leaf 0Dh sub-leaf 1 offers no XGETBV with ECX = 1";
  }
  DirtyUpperState();
  const uint64_t dirty = StateInUse();
  CleanUpperState();
  const uint64_t clean = StateInUse();
  if ((dirty & kUpperState) == 0) return "XINUSE bit 2 stays clear after a 256-bit write";
  if ((clean & kUpperState) != 0) {
    return "XINUSE bit 2 stays set right after a plain VZEROUPPER (qemu-user reports every "
           "enabled component in use)";
  }
  return "";
}

struct WidePath {
  const char* what;
  uint64_t threshold;
  uint64_t destinationOffset;  // from a 64-aligned start
  uint64_t sourceAboveDestination;
  uint64_t count;
};

// Placements whose loop UnalignedCopyTest pins by its block order.
const WidePath kWidePaths[] = {
    {"ascending, source on its boundary", uint64_t{1} << 22, 0, 16384, 4096 + 13},
    {"ascending, S - D = 1 modulo 4096", uint64_t{1} << 22, 0, 16385, 4096},
    {"ascending, 64 bytes", uint64_t{1} << 22, 0, 16384, 64},
    {"descending, S = D + 4001", uint64_t{1} << 22, 0, 4001, 4000},
    {"descending, alignment bytes and a tail", uint64_t{1} << 22, 1, 4001, 31 + 3968 + 29},
    {"non-temporal", 32, 0, 16389, 4096 + 29},
    {"non-temporal, alignment bytes", 32, 7, 16384, 4096 + 25 + 3},
};

class UpperStateTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyTheUpperStateCannotBeRead();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { CopyCacheLimitValue = savedLimit_; }

 private:
  uint64_t savedLimit_ = CopyCacheLimitValue;
};

TEST_F(UpperStateTest, IsCleanAfterEachLoopOfCopyUnaligned256) {
  std::vector<uint8_t> storage = Pattern(32768 + 64, 29);
  const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
  uint8_t* const start = storage.data() + (64 - at % 64) % 64;
  for (const WidePath& path : kWidePaths) {
    uint8_t* const destination = start + path.destinationOffset;
    const uint8_t* const source = destination + path.sourceAboveDestination;
    const std::vector<uint8_t> expected(source, source + path.count);
    CopyCacheLimitValue = path.threshold;
    CleanUpperState();
    void* const result = CopyUnaligned256(destination, source, path.count);
    const uint64_t inUse = StateInUse();
    EXPECT_EQ(inUse & kUpperState, 0u)
        << path.what << ": upper state dirty after the copy, XINUSE 0x" << std::hex << inUse;
    EXPECT_EQ(result, destination) << path.what;
    EXPECT_EQ(std::memcmp(destination, expected.data(), path.count), 0) << path.what;
  }
}

}  // namespace
