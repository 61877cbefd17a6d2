// CopySmallBlockWords: counts 0..63 for the SSE2 realigning variant, through
// general-purpose registers only. The variant inlines the same pieces.

#include "fastcopy/copy_variants.h"
#include "fastcopy/small_block_pieces.h"

void* CopySmallBlockWords(void* destination, const void* source, uint64_t count) {
  CopySmallBlockWordPieces(destination, source, count);
  return destination;
}
