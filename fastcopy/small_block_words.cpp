// CopySmallBlockWords: counts 0..63 for the SSE2 realigning variant, through
// general-purpose registers only.

#include "fastcopy/copy_variants.h"
#include "fastcopy/word_moves.h"

// No loop and no alignment: at most six compare-and-copy steps. Both
// addresses point at the end of the block and one negative offset walks up
// to 0; the piece of 2^i bytes is copied exactly when bit i of the count is
// set, largest first. Every piece is read before it is written, so a
// destination just below an overlapping source still comes out right.
void* CopySmallBlockWords(void* destination, const void* source, uint64_t count) {
  uint8_t* const destinationEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sourceEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  if (offset <= -32) {
    uint8_t* const to = destinationEnd + offset;
    const uint8_t* const from = sourceEnd + offset;
    const uint64_t word0 = LoadWordInRegister<uint64_t>(from);
    const uint64_t word1 = LoadWordInRegister<uint64_t>(from + 8);
    StoreWordFromRegister(to, word0);
    StoreWordFromRegister(to + 8, word1);
    const uint64_t word2 = LoadWordInRegister<uint64_t>(from + 16);
    const uint64_t word3 = LoadWordInRegister<uint64_t>(from + 24);
    StoreWordFromRegister(to + 16, word2);
    StoreWordFromRegister(to + 24, word3);
    offset += 32;
  }
  if (offset <= -16) {
    const uint64_t word0 = LoadWordInRegister<uint64_t>(sourceEnd + offset);
    const uint64_t word1 = LoadWordInRegister<uint64_t>(sourceEnd + offset + 8);
    StoreWordFromRegister(destinationEnd + offset, word0);
    StoreWordFromRegister(destinationEnd + offset + 8, word1);
    offset += 16;
  }
  MoveEndPiece<uint64_t>(destinationEnd, sourceEnd, offset);
  if (offset <= -4) {
    MoveWordInRegister<uint32_t>(destinationEnd + offset, sourceEnd + offset);
    offset += 4;
    if (offset == 0) return destination;
  }
  MoveEndPiece<uint16_t>(destinationEnd, sourceEnd, offset);
  MoveEndPiece<uint8_t>(destinationEnd, sourceEnd, offset);
  return destination;
}
