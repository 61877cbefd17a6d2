// CopyTailBytes: the last 0..15 bytes of every realigning block routine.

#include "fastcopy/copy_variants.h"
#include "fastcopy/word_moves.h"

// Reads the true source, not an aligned block, so no byte outside the source
// range is touched here. Both addresses point at the end of the bytes and one
// negative offset walks up to 0; the piece of 2^i bytes is copied exactly when
// bit i of the count is set, largest first.
void* CopyTailBytes(uint8_t* destination, const uint8_t* source, uint64_t count,
                    void* callerDestination) {
  uint8_t* const destinationEnd = destination + count;
  const uint8_t* const sourceEnd = source + count;
  int64_t offset = -static_cast<int64_t>(count);
  if (offset <= -8) {
    MoveWordInRegister<uint64_t>(destinationEnd + offset, sourceEnd + offset);
    offset += 8;
    if (offset == 0) return callerDestination;
  }
  MoveEndPiece<uint32_t>(destinationEnd, sourceEnd, offset);
  MoveEndPiece<uint16_t>(destinationEnd, sourceEnd, offset);
  MoveEndPiece<uint8_t>(destinationEnd, sourceEnd, offset);
  return callerDestination;
}
