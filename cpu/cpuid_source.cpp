/*
 * Passes CPUID and XGETBV reads through two function pointers in one process-wide variable. It
 * starts on the hardware pair, and SetCpuidSource replaces both pointers for the reads that
 * follow.
 */
#include "cpu/cpuid_source.h"

#include <cpuid.h>

namespace {

CpuidResult HardwareCpuid(uint32_t leaf, uint32_t subLeaf) {
  CpuidResult r;
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t HardwareXgetbv(uint32_t index) {
  uint32_t lo;
  uint32_t hi;
  // Plain asm rather than _xgetbv: the intrinsic would need a target attribute.
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  // Widened first, because shifting a 32-bit value by 32 would be undefined.
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuidSource gSource = {HardwareCpuid, HardwareXgetbv};

}  // namespace

CpuidResult ReadCpuid(uint32_t leaf, uint32_t subLeaf) { return gSource.cpuid(leaf, subLeaf); }

uint64_t ReadExtendedControlRegister(uint32_t index) { return gSource.xgetbv(index); }

CpuidSource HardwareCpuidSource() { return {HardwareCpuid, HardwareXgetbv}; }

void SetCpuidSource(CpuidSource source) { gSource = source; }
