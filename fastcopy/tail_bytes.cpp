// CopyTailBytes: the last 0..15 bytes of every realigning block routine.

#include "fastcopy/copy_variants.h"
#include "fastcopy/edge_pieces.h"

// Reads the true source, not an aligned block, so no byte outside the source
// range is touched here. All through general-purpose registers.
void* CopyTailBytes(uint8_t* destination, const uint8_t* source, uint64_t count,
                    void* callerDestination) {
  uint8_t* const destinationEnd = destination + count;
  const uint8_t* const sourceEnd = source + count;
  const int64_t offset = -static_cast<int64_t>(count);
  CopyLastBytes<false>(destinationEnd, sourceEnd, offset);
  return callerDestination;
}
