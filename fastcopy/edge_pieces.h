#pragma once
// The pieces before and after the main part of a copy: the alignment bytes
// that bring the destination to its boundary, and the tail after the main
// part of the unaligned variants.
//
// Written in asm so that each piece keeps its test and its moves, in order.
// Compiled from C++, the compilers turn the offset compares into other bit
// tests or fuse two word moves into a vector move.

#include <cstdint>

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
  asm volatile("movups (%[s]), %%xmm0\n\t"
               "movaps %%xmm0, (%[d])\n\t"
               "add $16, %[s]\n\t"
               "add $16, %[d]"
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
  asm volatile("movzbl (%[s]), %k[w]\n\t"
               "movb %b[w], (%[d])\n\t"
               "add $1, %[s]\n\t"
               "add $1, %[d]"
               : [d] "+r"(d), [s] "+r"(s), [w] "=&r"(word)
               :
               : "memory", "cc");
  goto afterOne;
}
two: [[unlikely]] {
  asm volatile("movzwl (%[s]), %k[w]\n\t"
               "movw %w[w], (%[d])\n\t"
               "add $2, %[s]\n\t"
               "add $2, %[d]"
               : [d] "+r"(d), [s] "+r"(s), [w] "=&r"(word)
               :
               : "memory", "cc");
  goto afterTwo;
}
four: [[unlikely]] {
  asm volatile("movl (%[s]), %k[w]\n\t"
               "movl %k[w], (%[d])\n\t"
               "add $4, %[s]\n\t"
               "add $4, %[d]"
               : [d] "+r"(d), [s] "+r"(s), [w] "=&r"(word)
               :
               : "memory", "cc");
  goto afterFour;
}
eight: [[unlikely]] {
  asm volatile("movq (%[s]), %q[w]\n\t"
               "movq %q[w], (%[d])\n\t"
               "add $8, %[s]\n\t"
               "add $8, %[d]"
               : [d] "+r"(d), [s] "+r"(s), [w] "=&r"(word)
               :
               : "memory", "cc");
  goto afterEight;
}
}

// The pieces of 4, 2 and 1 bytes at the end of a copy addressed from its end
// (offset %[o] from -count up to 0, %[w] a scratch register), each when at
// least that many bytes remain. With KORV_EXIT_AFTER_FOUR the copy ends at
// once when the 4-byte piece leaves nothing. Ends at local label 9.
#define KORV_FOUR_TWO_ONE_PIECES(exitAfterFour) \
  "cmp $-4, %[o]\n\t"                           \
  "jg 7f\n\t"                                   \
  "movl (%[s],%[o]), %k[w]\n\t"                 \
  "movl %k[w], (%[d],%[o])\n\t"                 \
  "add $4, %[o]\n\t"                            \
  exitAfterFour                                 \
  "7:\n\t"                                      \
  "cmp $-2, %[o]\n\t"                           \
  "jg 8f\n\t"                                   \
  "movzwl (%[s],%[o]), %k[w]\n\t"               \
  "movw %w[w], (%[d],%[o])\n\t"                 \
  "add $2, %[o]\n"                              \
  "8:\n\t"                                      \
  "cmp $-1, %[o]\n\t"                           \
  "jg 9f\n\t"                                   \
  "movzbl (%[s],%[o]), %k[w]\n\t"               \
  "movb %b[w], (%[d],%[o])\n"                   \
  "9:"
#define KORV_EXIT_AFTER_FOUR "jz 9f\n"
#define KORV_NO_EXIT_AFTER_FOUR ""

// The tail of the unaligned variants, 1..31 bytes, in ascending order,
// addressed from the end of the copy with one negative offset that counts
// up to 0: 16 bytes (unaligned load, aligned store: it starts where the
// main part ended), 8 through a vector register (MOVQ), and if that ends
// the copy nothing more is tested; then 4, 2 and 1 through a
// general-purpose register. Each piece when at least that many bytes remain.
//
// Each compare and its jump is an asm goto, so that the compares stay the
// offset against -16, -8, -4, -2 and -1 while the compiler lays the blocks
// out: the 16-byte piece in line, the smaller ones after the return. A tail
// of 16, that of a 32-byte destination boundary reached from 16 bytes past
// one, then takes no branch.
KORV_EDGE_PIECES void CopyUnalignedTail(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                        uint64_t tailBytes) {
  int64_t offset = -static_cast<int64_t>(tailBytes);
  uint64_t word;
  asm goto("cmp $-16, %q0\n\tjg %l[afterSixteen]" : : "r"(offset) : "cc" : afterSixteen);
  asm volatile("movups (%[s],%[o]), %%xmm0\n\t"
               "movaps %%xmm0, (%[d],%[o])\n\t"
               "add $16, %[o]"
               : [o] "+r"(offset)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "xmm0", "memory", "cc");
afterSixteen:
  asm goto("cmp $-8, %q0\n\tjle %l[eight]" : : "r"(offset) : "cc" : eight);
afterEight:
  asm goto("cmp $-4, %q0\n\tjle %l[four]" : : "r"(offset) : "cc" : four);
afterFour:
  asm goto("cmp $-2, %q0\n\tjle %l[two]" : : "r"(offset) : "cc" : two);
afterTwo:
  asm goto("cmp $-1, %q0\n\tjle %l[one]" : : "r"(offset) : "cc" : one);
  return;
eight: [[unlikely]] {
  asm goto("movq (%[s],%[o]), %%xmm0\n\t"
           "movq %%xmm0, (%[d],%[o])\n\t"
           "add $8, %[o]\n\t"
           "jz %l[done]"
           : [o] "+r"(offset)
           : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
           : "xmm0", "memory", "cc"
           : done);
  goto afterEight;
}
four: [[unlikely]] {
  asm volatile("movl (%[s],%[o]), %k[w]\n\t"
               "movl %k[w], (%[d],%[o])\n\t"
               "add $4, %[o]"
               : [o] "+r"(offset), [w] "=&r"(word)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "memory", "cc");
  goto afterFour;
}
two: [[unlikely]] {
  asm volatile("movzwl (%[s],%[o]), %k[w]\n\t"
               "movw %w[w], (%[d],%[o])\n\t"
               "add $2, %[o]"
               : [o] "+r"(offset), [w] "=&r"(word)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
               : "memory", "cc");
  goto afterTwo;
}
one: [[unlikely]] {
  asm volatile("movzbl (%[s],%[o]), %k[w]\n\t"
               "movb %b[w], (%[d],%[o])"
               : [w] "=&r"(word)
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd), [o] "r"(offset)
               : "memory");
}
done:
  return;
}
