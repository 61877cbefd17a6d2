#pragma once
// The copies of fewer than 64 bytes, as pieces that the variants inline on
// their small path (so that a small copy takes one jump less) and that
// CopySmallBlock and CopySmallBlockWords are made of.

#include <cstdint>

#include "fastcopy/edge_pieces.h"

// CopySmallBlock's steps: 16- and 32-byte pieces through vector registers.
// No loop and no alignment: at most six compare-and-copy steps, the same
// steps whatever the addresses, each a test, a forward branch over the piece
// and its moves. Both addresses point at the end of the block and one
// negative offset walks up to 0; the piece of 2^k bytes is copied exactly
// when bit k of the count is set, largest first. Both halves of the 32-byte
// piece are read before either is written, so a destination just below an
// overlapping source still comes out right.
KORV_EDGE_PIECES void CopySmallBlockPieces(void* destination, const void* source,
                                           uint64_t count) {
  uint8_t* const destinationEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sourceEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  asm volatile(
      "cmp $-32, %[o]\n\t"
      "jg 1f\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movups 16(%[s],%[o]), %%xmm1\n\t"
      "movups %%xmm0, (%[d],%[o])\n\t"
      "movups %%xmm1, 16(%[d],%[o])\n\t"
      "add $32, %[o]\n"
      "1:\n\t"
      "cmp $-16, %[o]\n\t"
      "jg 2f\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movups %%xmm0, (%[d],%[o])\n\t"
      "add $16, %[o]\n"
      "2:\n\t"
      "cmp $-8, %[o]\n\t"
      "jg 3f\n\t"
      "movq (%[s],%[o]), %q[w]\n\t"
      "movq %q[w], (%[d],%[o])\n\t"
      "add $8, %[o]\n"
      "3:\n\t"
      KORV_FOUR_TWO_ONE_PIECES(KORV_EXIT_AFTER_FOUR)
      : [o] "+r"(offset), [w] "=&r"(word)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "xmm1", "memory", "cc");
}

// CopySmallBlockWords's steps: general-purpose registers only.
// No loop and no alignment: at most six compare-and-copy steps, each a test,
// a forward branch over the piece and its moves. Both addresses point at the
// end of the block and one negative offset walks up to 0; the piece of 2^i
// bytes is copied exactly when bit i of the count is set, largest first.
// Every piece is read before it is written (the 32-byte piece a pair of
// words at a time), so a destination just below an overlapping source still
// comes out right.
KORV_EDGE_PIECES void CopySmallBlockWordPieces(void* destination, const void* source,
                                               uint64_t count) {
  uint8_t* const destinationEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sourceEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  uint64_t secondWord;
  asm volatile(
      "cmp $-32, %[o]\n\t"
      "jg 1f\n\t"
      "movq (%[s],%[o]), %q[w]\n\t"
      "movq 8(%[s],%[o]), %q[v]\n\t"
      "movq %q[w], (%[d],%[o])\n\t"
      "movq %q[v], 8(%[d],%[o])\n\t"
      "movq 16(%[s],%[o]), %q[w]\n\t"
      "movq 24(%[s],%[o]), %q[v]\n\t"
      "movq %q[w], 16(%[d],%[o])\n\t"
      "movq %q[v], 24(%[d],%[o])\n\t"
      "add $32, %[o]\n"
      "1:\n\t"
      "cmp $-16, %[o]\n\t"
      "jg 2f\n\t"
      "movq (%[s],%[o]), %q[w]\n\t"
      "movq 8(%[s],%[o]), %q[v]\n\t"
      "movq %q[w], (%[d],%[o])\n\t"
      "movq %q[v], 8(%[d],%[o])\n\t"
      "add $16, %[o]\n"
      "2:\n\t"
      "cmp $-8, %[o]\n\t"
      "jg 3f\n\t"
      "movq (%[s],%[o]), %q[w]\n\t"
      "movq %q[w], (%[d],%[o])\n\t"
      "add $8, %[o]\n"
      "3:\n\t"
      KORV_FOUR_TWO_ONE_PIECES(KORV_EXIT_AFTER_FOUR)
      : [o] "+r"(offset), [w] "=&r"(word), [v] "=&r"(secondWord)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "memory", "cc");
}
