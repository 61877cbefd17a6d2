// CacheSizeForLevel and the one-time fill of CacheSizeTable.

#include "cpu/cache_table.h"
#include "cpu/cpu_info.h"

CacheSizeRecord CacheSizeTable = {};

namespace {

// The methods for the vendor, in this order, stopping at the first
// success; the outcome of the last one in a row is not looked at.
void FillCacheSizeTable() {
  int32_t vendor = kVendorOther;
  IdentifyCpu(&vendor, nullptr, nullptr);
  switch (vendor) {
    case kVendorIntel:
      if (!CacheSizesFromLeaf4()) CacheSizesFromDescriptors();
      break;
    case kVendorAmd:
    case kVendorVia:
      CacheSizesFromExtendedLeaves();
      break;
    default:
      if (!CacheSizesFromLeaf4() && !CacheSizesFromExtendedLeaves()) CacheSizesFromDescriptors();
      break;
  }
  CacheSizeTable.filled = 1;
}

}  // namespace

uint64_t CacheSizeForLevel(int32_t level) {
  if (CacheSizeTable.filled == 0) FillCacheSizeTable();
  const uint32_t asked = static_cast<uint32_t>(level);  // negative levels land above 4
  if (asked >= 1 && asked <= 4) return CacheSizeTable.size[asked];
  if (asked == 0) {
    // The highest of levels 1..3 that is known; level 4 is never consulted.
    if (CacheSizeTable.size[3] != 0) return CacheSizeTable.size[3];
    if (CacheSizeTable.size[2] != 0) return CacheSizeTable.size[2];
    return CacheSizeTable.size[1];
  }
  return 0;
}
