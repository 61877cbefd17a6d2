#pragma once
// The copies of fewer than 64 bytes, as pieces that the variants inline on
// their small path (so that a small copy takes one jump less) and that
// CopySmallBlock and CopySmallBlockWords are made of.

#include <cstdint>

#include "fastcopy/edge_pieces.h"
#include "fastcopy/piece_moves.h"

// No loop and no alignment: at most six compare-and-copy rungs, the same
// whatever the addresses, each a compare, a forward branch over its piece
// and the piece's moves. Both addresses point at the end of the block and
// one negative offset walks up to 0; the piece of 2^k bytes is copied
// exactly when bit k of the count is set, largest first, and when the
// 4-byte piece leaves nothing the copy ends at once. Every piece is read
// whole before it is written, so a destination just below an overlapping
// source still comes out right. The two ladders differ only in their 32-
// and 16-byte pieces; the smaller ones go through general-purpose registers.
#define KORV_SMALL_BLOCK_LADDER(thirtyTwoBytes, sixteenBytes)                     \
  "cmp $-32, %[o]\n\t"                                                            \
  "jg .Lrung16_%=\n\t" thirtyTwoBytes KORV_STEP_OFFSET(32) ".Lrung16_%=:\n\t"     \
  "cmp $-16, %[o]\n\t"                                                            \
  "jg .Lrung8_%=\n\t" sixteenBytes KORV_STEP_OFFSET(16) ".Lrung8_%=:\n\t"         \
  "cmp $-8, %[o]\n\t"                                                             \
  "jg .Lrung4_%=\n\t" KORV_WORD_AT_OFFSET(8) KORV_STEP_OFFSET(8) ".Lrung4_%=:\n\t" \
  "cmp $-4, %[o]\n\t"                                                             \
  "jg .Lrung2_%=\n\t" KORV_WORD_AT_OFFSET(4) KORV_STEP_OFFSET(4)                  \
  "jz .Lend_%=\n"                                                                 \
  ".Lrung2_%=:\n\t"                                                               \
  "cmp $-2, %[o]\n\t"                                                             \
  "jg .Lrung1_%=\n\t" KORV_WORD_AT_OFFSET(2) KORV_STEP_OFFSET(2) ".Lrung1_%=:\n\t" \
  "cmp $-1, %[o]\n\t"                                                             \
  "jg .Lend_%=\n\t" KORV_WORD_AT_OFFSET(1) ".Lend_%=:"

// CopySmallBlock's: the 16- and 32-byte pieces through vector registers.
KORV_EDGE_PIECES void CopySmallBlockPieces(void* destination, const void* source,
                                           uint64_t count) {
  uint8_t* const destinationEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sourceEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  asm volatile(KORV_SMALL_BLOCK_LADDER(
                   KORV_XMM_PAIR_AT_OFFSET("movups", "movups"),
                   KORV_VECTOR_MOVE("movups", "movups", "%%xmm0", KORV_SOURCE_AT(""),
                                    KORV_DESTINATION_AT("")))
               : [o] "+r"(offset), [w] "=&r"(word)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "xmm0", "xmm1", "memory", "cc");
}

// CopySmallBlockWords's: general-purpose registers only, the 32-byte piece a
// pair of words at a time.
KORV_EDGE_PIECES void CopySmallBlockWordPieces(void* destination, const void* source,
                                               uint64_t count) {
  uint8_t* const destinationEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sourceEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  uint64_t secondWord;
  asm volatile(KORV_SMALL_BLOCK_LADDER(
                   KORV_WORD_PAIR_AT_OFFSET("", "8") KORV_WORD_PAIR_AT_OFFSET("16", "24"),
                   KORV_WORD_PAIR_AT_OFFSET("", "8"))
               : [o] "+r"(offset), [w] "=&r"(word), [v] "=&r"(secondWord)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "memory", "cc");
}

#undef KORV_SMALL_BLOCK_LADDER
