// ResetCpuInfoState: back to the not-yet-computed state, for tests only.

#include "cpu/cpu_state.h"

#include "cpu/cache_table.h"
#include "cpu/feature_level.h"

void ResetCpuInfoState() {
  CachedFeatureLevel = -1;
  CacheSizeTable = {};
}
