#pragma once
// The one door through which processor identification reaches CPUID and XGETBV.
// The program always uses the hardware source; tests install a simulated
// processor through SetCpuidSource.

#include <cstdint>

struct CpuidResult {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

struct CpuidSource {
  // leaf in EAX, sub-leaf in ECX
  CpuidResult (*cpuid)(uint32_t leaf, uint32_t subLeaf);
  // XGETBV with the given register index in ECX; callers must have seen OSXSAVE
  uint64_t (*xgetbv)(uint32_t index);
};

CpuidResult ReadCpuid(uint32_t leaf, uint32_t subLeaf = 0);
uint64_t ReadExtendedControlRegister(uint32_t index);

CpuidSource HardwareCpuidSource();
void SetCpuidSource(CpuidSource source);
