#pragma once
// The data cache table and the three methods that fill it,
// private to processor identification (tests reach them too).

#include <cstdint>

struct CacheSizeRecord {
  int32_t filled;    // 1 once the table has been filled, 0 before
  uint64_t size[5];  // size[1]..size[4]: bytes of that level, 0 when none; size[0] unused
};

// All zero at program start; filled by the first CacheSizeForLevel call.
extern CacheSizeRecord CacheSizeTable;

// Each method fails at once, writing nothing, when the processor lacks the
// leaf it needs; otherwise it writes what it finds and succeeds exactly when
// the level-1 size is then at least 1024 bytes. None clears the table.
bool CacheSizesFromLeaf4();
bool CacheSizesFromExtendedLeaves();
bool CacheSizesFromDescriptors();

// Success test shared by the three methods.
inline bool CacheLevel1Found() { return CacheSizeTable.size[1] >= 1024; }
