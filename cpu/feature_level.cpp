// CpuFeatureLevel: the instruction-set level, computed once.

#include "cpu/feature_level.h"

#include "cpu/cpu_info.h"
#include "cpu/cpuid_source.h"

int32_t CachedFeatureLevel = -1;

namespace {

constexpr bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1) != 0; }

// XCR0 bits 1 (SSE state) and 2 (AVX state).
constexpr uint32_t kXcr0SseAvx = (1u << 1) | (1u << 2);

// The walk: each step raises the level when all of its tests
// pass, and the first failing test ends it. Leaf 7, leaf 0x80000001 and
// XGETBV are reached only when every earlier test has passed.
int32_t ComputeFeatureLevel() {
  const uint32_t ecx1 = ReadCpuid(1).ecx;
  if (!Bit(ecx1, 0)) return 4;    // SSE3
  if (!Bit(ecx1, 9)) return 5;    // SSSE3
  if (!Bit(ecx1, 19)) return 6;   // SSE4.1; level 7 is never produced
  if (!Bit(ecx1, 23)) return 8;   // POPCNT
  if (!Bit(ecx1, 20)) return 9;   // SSE4.2
  // XGETBV faults unless the OS has set CR4.OSXSAVE, which OSXSAVE mirrors.
  if (!Bit(ecx1, 27)) return 10;  // OSXSAVE
  const uint32_t xcr0 = static_cast<uint32_t>(ReadExtendedControlRegister(0));
  if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return 10;
  if (!Bit(ecx1, 28)) return 10;  // AVX
  if (!Bit(ecx1, 1)) return 11;   // PCLMULQDQ
  if (!Bit(ecx1, 25)) return 11;  // AES
  const uint32_t ebx7 = ReadCpuid(7, 0).ebx;
  if (!Bit(ebx7, 5)) return 12;   // AVX2
  if (!Bit(ecx1, 12)) return 13;  // FMA
  if (!Bit(ecx1, 29)) return 13;  // F16C
  if (!Bit(ebx7, 3)) return 13;   // BMI1
  if (!Bit(ebx7, 8)) return 13;   // BMI2
  if (!Bit(ReadCpuid(0x80000001).ecx, 5)) return 13;  // LZCNT
  if (!Bit(ebx7, 16)) return 14;  // AVX-512 Foundation; its XCR0 bits are not examined
  return 15;
}

}  // namespace

int32_t CpuFeatureLevel() {
  if (CachedFeatureLevel >= 0) return CachedFeatureLevel;
  CachedFeatureLevel = ComputeFeatureLevel();
  return CachedFeatureLevel;
}
