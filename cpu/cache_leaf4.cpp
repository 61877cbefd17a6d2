// CacheSizesFromLeaf4: deterministic cache parameters, CPUID leaf 4.

#include "cpu/cache_table.h"
#include "cpu/cpuid_source.h"

namespace {

constexpr uint32_t kTypeNone = 0;
constexpr uint32_t kTypeInstruction = 2;
constexpr uint32_t kLastSubLeaf = 255;  // a bound for a processor that never reports type 0

}  // namespace

bool CacheSizesFromLeaf4() {
  if (ReadCpuid(0).eax < 4) return false;
  for (uint32_t subLeaf = 0; subLeaf <= kLastSubLeaf; ++subLeaf) {
    const CpuidResult r = ReadCpuid(4, subLeaf);
    const uint32_t type = r.eax & 0x1F;
    if (type == kTypeNone) break;
    // Data (1), unified (3) and any higher type are taken.
    if (type == kTypeInstruction) continue;
    uint32_t level = (r.eax >> 5) & 0x7;
    if (level == 0) continue;
    if (level > 4) level = 4;  // levels 5..7 count as level 4
    const uint64_t sets = static_cast<uint64_t>(r.ecx) + 1;
    const uint64_t ways = ((r.ebx >> 22) & 0x3FF) + 1;
    const uint64_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
    const uint64_t lineSize = (r.ebx & 0xFFF) + 1;
    // A later sub-leaf of the same level replaces what an earlier one stored.
    CacheSizeTable.size[level] = sets * ways * partitions * lineSize;
  }
  return CacheLevel1Found();
}
