#pragma once
// CPUID feature bits tested by the feature-level walk, and whole
// simulated processors at a chosen level.

#include <cstdint>

#include "tests/support/simulated_cpu.h"

namespace feature {

// Leaf 1 ECX.
inline constexpr uint32_t kSse3 = 1u << 0;
inline constexpr uint32_t kPclmulqdq = 1u << 1;
inline constexpr uint32_t kSsse3 = 1u << 9;
inline constexpr uint32_t kFma = 1u << 12;
inline constexpr uint32_t kSse41 = 1u << 19;
inline constexpr uint32_t kSse42 = 1u << 20;
inline constexpr uint32_t kPopcnt = 1u << 23;
inline constexpr uint32_t kAes = 1u << 25;
inline constexpr uint32_t kOsxsave = 1u << 27;
inline constexpr uint32_t kAvx = 1u << 28;
inline constexpr uint32_t kF16c = 1u << 29;
inline constexpr uint32_t kAllEcx1 = kSse3 | kPclmulqdq | kSsse3 | kFma | kSse41 | kSse42 |
                                     kPopcnt | kAes | kOsxsave | kAvx | kF16c;

// Leaf 7 sub-leaf 0 EBX.
inline constexpr uint32_t kBmi1 = 1u << 3;
inline constexpr uint32_t kAvx2 = 1u << 5;
inline constexpr uint32_t kBmi2 = 1u << 8;
inline constexpr uint32_t kAvx512f = 1u << 16;
inline constexpr uint32_t kAllEbx7 = kBmi1 | kAvx2 | kBmi2 | kAvx512f;

// Leaf 0x80000001 ECX.
inline constexpr uint32_t kLzcnt = 1u << 5;

// XCR0: x87, SSE and AVX state.
inline constexpr uint64_t kXcr0X87SseAvx = 0x7;

}  // namespace feature

// Leaf 1 ECX, leaf 7 EBX, leaf 0x80000001 ECX and XCR0 of a processor at
// `level`, one of 4, 10, 11, 12, 13, 14 or 15.
inline SimulatedCpu& SetFeatureLevel(SimulatedCpu& cpu, int level, uint32_t leaf1Eax) {
  using namespace feature;
  uint32_t ecx1 = 0;
  uint32_t ebx7 = 0;
  uint32_t ecx81 = 0;
  if (level >= 10) ecx1 |= kSse3 | kSsse3 | kSse41 | kPopcnt | kSse42;
  if (level >= 11) ecx1 |= kOsxsave | kAvx;
  if (level >= 12) ecx1 |= kPclmulqdq | kAes;
  if (level >= 13) {
    ebx7 |= kAvx2 | kBmi1 | kBmi2;
    ecx1 |= kFma | kF16c;
  }
  if (level >= 14) ecx81 |= kLzcnt;
  if (level >= 15) ebx7 |= kAvx512f;
  cpu.xcr0 = level >= 11 ? kXcr0X87SseAvx : 0;
  return cpu.Set(1, {leaf1Eax, 0, ecx1, 0}).Set(7, 0, {0, ebx7, 0, 0}).Set(0x80000001, {0, 0, ecx81, 0});
}
