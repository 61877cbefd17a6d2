// The non-temporal threshold shared by the four variants.

#include "cpu/cpu_info.h"
#include "fastcopy/copy_variants.h"

uint64_t CopyCacheLimitValue = 0;

namespace {

// Used when no data cache size is known (or half of it rounds down to 0).
constexpr uint64_t kDefaultCopyCacheLimit = uint64_t{1} << 22;

}  // namespace

uint64_t CopyCacheLimit() {
  if (CopyCacheLimitValue != 0) return CopyCacheLimitValue;
  // Half the largest data cache: a main part beyond that would only evict
  // what the caller still needs, so it goes around the caches.
  uint64_t limit = CacheSizeForLevel(0) >> 1;
  if (limit == 0) limit = kDefaultCopyCacheLimit;
  CopyCacheLimitValue = limit;
  return limit;
}
