// CacheSizesFromExtendedLeaves: CPUID leaves 0x80000005 and 0x80000006.

#include "cpu/cache_table.h"
#include "cpu/cpuid_source.h"

bool CacheSizesFromExtendedLeaves() {
  if (ReadCpuid(0x80000000).eax < 0x80000006) return false;
  const CpuidResult l1 = ReadCpuid(0x80000005);
  const CpuidResult l2l3 = ReadCpuid(0x80000006);
  CacheSizeTable.size[1] = static_cast<uint64_t>(l1.ecx >> 24) * 1024;          // L1 data, KiB
  CacheSizeTable.size[2] = static_cast<uint64_t>(l2l3.ecx >> 16) * 1024;        // KiB
  CacheSizeTable.size[3] = static_cast<uint64_t>(l2l3.edx >> 18) * 524288;      // 512 KiB units
  // Level 4 is left as it is.
  return CacheLevel1Found();
}
