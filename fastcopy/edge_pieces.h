#pragma once
// The pieces before and after the main part of a copy: the alignment bytes
// that bring the destination to its boundary, and the tails after the main
// part: of the unaligned variants, and of the realigning block routines.
//
// Written in asm so that each piece keeps its test and its moves, in order.
// Compiled from C++, the compilers turn the offset compares into other bit
// tests or fuse two word moves into a vector move.

#include <cstdint>

#include "fastcopy/piece_moves.h"

#define KORV_EDGE_PIECES [[gnu::always_inline]] inline

// 1, 2, 4 and 8 bytes by the bits of `bytes`, smallest piece first, so that
// each piece starts on a multiple of its own size; with kBoundary 32 also a
// 16-byte piece (unaligned load, aligned store: the destination is on a
// 16-byte boundary by then). Advances both addresses past them. Callers test
// `bytes` for 0 first. General-purpose registers up to 8 bytes.
//
// Each bit test and its jump is an asm goto: the pieces of 1 to 8 bytes lie
// after the end and jump back, the 16-byte piece is in line. So 16 bytes,
// a destination 16 bytes past a 32-byte boundary, take no branch.
// The 16-byte piece, in line, when bit 4 of `bytes` is set.
KORV_EDGE_PIECES void CopySixteenAlignmentPiece(uint8_t*& d, const uint8_t*& s, uint64_t bytes) {
  asm goto("test $16, %b0\n\tjz %l[noSixteen]" : : "r"(bytes) : "cc" : noSixteen);
  asm volatile(KORV_VECTOR_MOVE("movups", "movaps", "%%xmm0", "(%[s])", "(%[d])")
               KORV_ADVANCE(16)
               : [d] "+r"(d), [s] "+r"(s)
               :
               : "xmm0", "memory", "cc");
noSixteen:;
}

template <uint64_t kBoundary>
KORV_EDGE_PIECES void CopyAlignmentPieces(uint8_t*& destination, const uint8_t*& source,
                                          uint64_t bytes) {
  static_assert(kBoundary == 16 || kBoundary == 32, "a 128- or 256-bit boundary");
  uint8_t* d = destination;
  const uint8_t* s = source;
  uint64_t word;
#define KORV_ADVANCING_PIECE(size)                                         \
  asm volatile(KORV_WORD_ADVANCING(size)                                   \
               : [d] "+r"(d), [s] "+r"(s), [w] "=&r"(word)                 \
               :                                                           \
               : "memory", "cc")
  asm goto("test $1, %b0\n\tjnz %l[one]" : : "r"(bytes) : "cc" : one);
afterOne:
  asm goto("test $2, %b0\n\tjnz %l[two]" : : "r"(bytes) : "cc" : two);
afterTwo:
  asm goto("test $4, %b0\n\tjnz %l[four]" : : "r"(bytes) : "cc" : four);
afterFour:
  asm goto("test $8, %b0\n\tjnz %l[eight]" : : "r"(bytes) : "cc" : eight);
afterEight:
  if constexpr (kBoundary == 32) CopySixteenAlignmentPiece(d, s, bytes);
  destination = d;
  source = s;
  return;
one: [[unlikely]] {
  KORV_ADVANCING_PIECE(1);
  goto afterOne;
}
two: [[unlikely]] {
  KORV_ADVANCING_PIECE(2);
  goto afterTwo;
}
four: [[unlikely]] {
  KORV_ADVANCING_PIECE(4);
  goto afterFour;
}
eight: [[unlikely]] {
  KORV_ADVANCING_PIECE(8);
  goto afterEight;
}
#undef KORV_ADVANCING_PIECE
}

// The last 0..15 bytes of a range, addressed from its ends with one negative
// offset (-15..0) that counts up to 0: 8, 4, 2 and 1 bytes, each when at
// least that many remain. An 8-byte piece that ends the range ends it at
// once. kEightThroughVector moves the 8 bytes through %xmm0 (MOVQ), else
// all go through a general-purpose register.
//
// Each compare and its jump is an asm goto, so that the compares stay the
// offset against -8, -4, -2 and -1 while the compiler lays the blocks out:
// the pieces after the return, jumping back. No bytes left, the tail of
// every main part that is a multiple of 32 bytes, then runs four compares
// that fall through, with no branch taken.
template <bool kEightThroughVector>
KORV_EDGE_PIECES void CopyLastBytes(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                    int64_t offset) {
  uint64_t word;
#define KORV_OFFSET_PIECE(size)                                            \
  asm volatile(KORV_WORD_AT_OFFSET(size) KORV_STEP_OFFSET(size)            \
               : [o] "+r"(offset), [w] "=&r"(word)                         \
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)               \
               : "memory", "cc")
  asm goto("cmp $-8, %q0\n\tjle %l[eight]" : : "r"(offset) : "cc" : eight);
afterEight:
  asm goto("cmp $-4, %q0\n\tjle %l[four]" : : "r"(offset) : "cc" : four);
afterFour:
  asm goto("cmp $-2, %q0\n\tjle %l[two]" : : "r"(offset) : "cc" : two);
afterTwo:
  asm goto("cmp $-1, %q0\n\tjle %l[one]" : : "r"(offset) : "cc" : one);
  return;
eight: [[unlikely]] {
  if constexpr (kEightThroughVector) {
    asm goto(KORV_VECTOR_MOVE("movq", "movq", "%%xmm0", KORV_SOURCE_AT(""),
                              KORV_DESTINATION_AT(""))
             KORV_STEP_OFFSET(8) "jz %l[done]"
             : [o] "+r"(offset)
             : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
             : "xmm0", "memory", "cc"
             : done);
  } else {
    asm goto(KORV_WORD_AT_OFFSET(8) KORV_STEP_OFFSET(8) "jz %l[done]"
             : [o] "+r"(offset), [w] "=&r"(word)
             : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
             : "memory", "cc"
             : done);
  }
  goto afterEight;
}
four: [[unlikely]] {
  KORV_OFFSET_PIECE(4);
  goto afterFour;
}
two: [[unlikely]] {
  KORV_OFFSET_PIECE(2);
  goto afterTwo;
}
one: [[unlikely]] {
  asm volatile(KORV_WORD_AT_OFFSET(1)
               : [w] "=&r"(word)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd), [o] "r"(offset)
               : "memory");
}
done:
  return;
#undef KORV_OFFSET_PIECE
}

// The tail of the unaligned variants, 1..31 bytes, in ascending order,
// addressed from the end of the copy: 16 bytes (unaligned load, aligned
// store: it starts where the main part ended), then the last bytes with the
// 8-byte piece through a vector register.
//
// The compare against -16 is an asm goto too, with the 16-byte piece in
// line: a tail of 16, that of a 32-byte destination boundary reached from 16
// bytes past one, then takes no branch.
KORV_EDGE_PIECES void CopyUnalignedTail(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                        uint64_t tailBytes) {
  int64_t offset = -static_cast<int64_t>(tailBytes);
  asm goto("cmp $-16, %q0\n\tjg %l[afterSixteen]" : : "r"(offset) : "cc" : afterSixteen);
  asm volatile(KORV_VECTOR_MOVE("movups", "movaps", "%%xmm0", KORV_SOURCE_AT(""),
                                KORV_DESTINATION_AT(""))
               KORV_STEP_OFFSET(16)
               : [o] "+r"(offset)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "xmm0", "memory", "cc");
afterSixteen:
  CopyLastBytes<true>(destinationEnd, sourceEnd, offset);
}
