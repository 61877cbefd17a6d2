#pragma once
// Processor identification: vendor, family, model, instruction-set level,
// data cache sizes, the processor's name and two hints for the fast copy.
// Every fact comes from CPUID (and XGETBV), read through cpu/cpuid_source.h.
// None of these queries fails: a fact that cannot be read is 0 or the
// lowest value of its scale.

#include <cstdint>

// Vendor codes reported by IdentifyCpu.
enum : int32_t {
  kVendorOther = 0,
  kVendorIntel = 1,
  kVendorAmd = 2,
  kVendorVia = 3,
  kVendorCyrix = 4,
  kVendorNexGen = 5,
};

// Writes the vendor code, family (base + extended) and model (extended model
// in bits 7..4, base model in bits 3..0) through every non-null pointer.
// Executes CPUID leaves 0 and 1 at every call.
void IdentifyCpu(int32_t* vendor, uint32_t* family, uint32_t* model);

// One of 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15; computed on the first call.
int32_t CpuFeatureLevel();

// Size in bytes of the data or unified cache of level 1..4, 0 when absent;
// level 0 gives the highest of levels 1..3 that is known; anything else 0.
uint64_t CacheSizeForLevel(int32_t level);

// The processor's name in a static writable buffer, rebuilt at every call.
char* CpuNameString();

// Non-zero (1 or 2) when the fast copy should read with unaligned loads.
int32_t PreferUnalignedCopy();
// Non-zero (1 or 2) when the fast copy should move data in 256-bit registers.
int32_t PreferWideStores();
