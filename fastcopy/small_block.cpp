// CopySmallBlock: counts 0..63 for the unaligned variants and the SSSE3
// realigning variant. The variants inline the same pieces.

#include "fastcopy/copy_variants.h"
#include "fastcopy/small_block_pieces.h"

void* CopySmallBlock(void* destination, const void* source, uint64_t count) {
  CopySmallBlockPieces(destination, source, count);
  return destination;
}
