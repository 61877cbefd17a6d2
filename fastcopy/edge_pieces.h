#pragma once
// The pieces before and after the main part of a copy: the alignment bytes
// that bring the destination to its boundary, and the tail after the main
// part of the unaligned variants.
//
// Written in asm so that each piece is a test, a forward branch over it and
// its moves, in order and in line. Compiled from C++, the compilers move
// pieces out of line and jump back, turn the offset compares into other bit
// tests, or fuse two word moves into a vector move.

#include <cstdint>

#define KORV_EDGE_PIECES [[gnu::always_inline]] inline

// 1, 2, 4 and 8 bytes by the bits of `bytes`, smallest piece first, so that
// each piece starts on a multiple of its own size; with kBoundary 32 also a
// 16-byte piece (unaligned load, aligned store: the destination is on a
// 16-byte boundary by then). Advances both addresses past them. Callers test
// `bytes` for 0 first. General-purpose registers up to 8 bytes.
#define KORV_WORD_ALIGNMENT_PIECES                      \
  "test $1, %b[k]\n\t"                                  \
  "jz 1f\n\t"                                           \
  "movzbl (%[s]), %k[w]\n\t"                            \
  "movb %b[w], (%[d])\n\t"                              \
  "add $1, %[s]\n\t"                                    \
  "add $1, %[d]\n"                                      \
  "1:\n\t"                                              \
  "test $2, %b[k]\n\t"                                  \
  "jz 2f\n\t"                                           \
  "movzwl (%[s]), %k[w]\n\t"                            \
  "movw %w[w], (%[d])\n\t"                              \
  "add $2, %[s]\n\t"                                    \
  "add $2, %[d]\n"                                      \
  "2:\n\t"                                              \
  "test $4, %b[k]\n\t"                                  \
  "jz 3f\n\t"                                           \
  "movl (%[s]), %k[w]\n\t"                              \
  "movl %k[w], (%[d])\n\t"                              \
  "add $4, %[s]\n\t"                                    \
  "add $4, %[d]\n"                                      \
  "3:\n\t"                                              \
  "test $8, %b[k]\n\t"                                  \
  "jz 4f\n\t"                                           \
  "movq (%[s]), %q[w]\n\t"                              \
  "movq %q[w], (%[d])\n\t"                              \
  "add $8, %[s]\n\t"                                    \
  "add $8, %[d]\n"                                      \
  "4:\n\t"

template <uint64_t kBoundary>
KORV_EDGE_PIECES void CopyAlignmentPieces(uint8_t*& destination, const uint8_t*& source,
                                          uint64_t bytes) {
  static_assert(kBoundary == 16 || kBoundary == 32, "a 128- or 256-bit boundary");
  uint64_t word;
  if constexpr (kBoundary == 16) {
    asm volatile(KORV_WORD_ALIGNMENT_PIECES
                 : [d] "+r"(destination), [s] "+r"(source), [w] "=&r"(word)
                 : [k] "r"(bytes)
                 : "memory", "cc");
  } else {
    asm volatile(KORV_WORD_ALIGNMENT_PIECES
                 "test $16, %b[k]\n\t"
                 "jz 5f\n\t"
                 "movups (%[s]), %%xmm0\n\t"
                 "movaps %%xmm0, (%[d])\n\t"
                 "add $16, %[s]\n\t"
                 "add $16, %[d]\n"
                 "5:"
                 : [d] "+r"(destination), [s] "+r"(source), [w] "=&r"(word)
                 : [k] "r"(bytes)
                 : "xmm0", "memory", "cc");
  }
}

#undef KORV_WORD_ALIGNMENT_PIECES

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
KORV_EDGE_PIECES void CopyUnalignedTail(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                        uint64_t tailBytes) {
  int64_t offset = -static_cast<int64_t>(tailBytes);
  uint64_t word;
  asm volatile(
      "cmp $-16, %[o]\n\t"
      "jg 1f\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movaps %%xmm0, (%[d],%[o])\n\t"
      "add $16, %[o]\n"
      "1:\n\t"
      "cmp $-8, %[o]\n\t"
      "jg 2f\n\t"
      "movq (%[s],%[o]), %%xmm0\n\t"
      "movq %%xmm0, (%[d],%[o])\n\t"
      "add $8, %[o]\n\t"
      "jz 9f\n"
      "2:\n\t"
      KORV_FOUR_TWO_ONE_PIECES(KORV_NO_EXIT_AFTER_FOUR)
      : [o] "+r"(offset), [w] "=&r"(word)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "memory", "cc");
}
