#pragma once
// The main-part loops of CopyUnaligned256 and CopyUnaligned128: unaligned
// loads, aligned stores, one 32-byte block per pass.
//
// Written in asm: compilers unroll these loops, swap the halves of a
// 128-bit block or add a second counter, and each pass is to be the block's
// moves, one add and one branch. Inlined into the variant, so that no call
// and no register save stands between the variant's entry and its loop.
//
// All take a destination on the variant's boundary and a main part that is
// a non-zero multiple of 32 bytes; the source may have any alignment. Each
// loop is at most 30 bytes whatever registers the compiler picks (REX
// prefixes and a displacement byte for a %rbp or %r13 base included), so a
// 32-byte boundary places it.

#include <cstdint>

#include "fastcopy/loop_placement.h"
#include "fastcopy/piece_moves.h"

#define KORV_UNALIGNED_LOOP [[gnu::always_inline]] inline

// The 256-bit loops end with the one VZEROUPPER, so that the alignment bytes
// and the tail around them stay in plain SSE encodings; the compiler, seeing
// no 256-bit register of its own, adds none. The functions around them need
// no AVX target: only these asm statements use it.
//
// VZEROUPPER zeroes the upper halves of ymm0-15 (and of zmm0-15), so each of
// these statements declares all sixteen clobbered: code built for AVX that
// inlines a loop may hold a 256-bit value in any of them across it.
#define KORV_VZEROUPPER_CLOBBERS                                                            \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

// A pass's 32-byte block, unaligned loads and the loop's stores: through
// %ymm0, or through %xmm0 and %xmm1 with both halves loaded, lower first,
// before either is stored.
#define KORV_WIDE_BLOCK(store) \
  KORV_VECTOR_MOVE("vmovups", store, "%%ymm0", KORV_SOURCE_AT(""), KORV_DESTINATION_AT(""))
#define KORV_NARROW_BLOCK(store) KORV_XMM_PAIR_AT_OFFSET("movups", store)

// The two orders. Ascending: addressed from the end of the main part, the
// offset counts up from -n to 0. Descending: last block first, with a
// positive offset counting down to 0 from the start of the main part; the
// flags of the subtraction end the loop.
#define KORV_ASCENDING_PASSES(block) KORV_PLACE_SHORT_LOOP KORV_PASS_START block KORV_NEXT_PASS
#define KORV_DESCENDING_PASSES(block) \
  KORV_PLACE_SHORT_LOOP KORV_PASS_START "sub $32, %[o]\n\t" block "jnz .Lpass_%=\n\t"

// The loop statements, from %[s] `source` and to %[d] `destination` with the
// function's `offset`.
#define KORV_WIDE_PASSES(passes, source, destination)           \
  asm volatile(passes "vzeroupper"                              \
               : [o] "+r"(offset)                               \
               : [s] "r"(source), [d] "r"(destination)          \
               : KORV_VZEROUPPER_CLOBBERS, "memory", "cc")
#define KORV_NARROW_PASSES(passes, source, destination)         \
  asm volatile(passes                                           \
               : [o] "+r"(offset)                               \
               : [s] "r"(source), [d] "r"(destination)          \
               : "xmm0", "xmm1", "memory", "cc")

// Ascending, non-temporal and ordinary stores, and descending.
KORV_UNALIGNED_LOOP void StreamWideBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                          uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  KORV_WIDE_PASSES(KORV_ASCENDING_PASSES(KORV_WIDE_BLOCK("vmovntps")), sourceEnd, destinationEnd);
}

KORV_UNALIGNED_LOOP void CopyWideBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                          uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  KORV_WIDE_PASSES(KORV_ASCENDING_PASSES(KORV_WIDE_BLOCK("vmovaps")), sourceEnd, destinationEnd);
}

KORV_UNALIGNED_LOOP void CopyWideBlocksDown(uint8_t* destination, const uint8_t* source,
                                            uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  KORV_WIDE_PASSES(KORV_DESCENDING_PASSES(KORV_WIDE_BLOCK("vmovaps")), source, destination);
}

KORV_UNALIGNED_LOOP void StreamNarrowBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                            uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  KORV_NARROW_PASSES(KORV_ASCENDING_PASSES(KORV_NARROW_BLOCK("movntps")), sourceEnd,
                     destinationEnd);
}

KORV_UNALIGNED_LOOP void CopyNarrowBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                            uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  KORV_NARROW_PASSES(KORV_ASCENDING_PASSES(KORV_NARROW_BLOCK("movaps")), sourceEnd,
                     destinationEnd);
}

KORV_UNALIGNED_LOOP void CopyNarrowBlocksDown(uint8_t* destination, const uint8_t* source,
                                              uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  KORV_NARROW_PASSES(KORV_DESCENDING_PASSES(KORV_NARROW_BLOCK("movaps")), source, destination);
}

#undef KORV_WIDE_BLOCK
#undef KORV_NARROW_BLOCK
#undef KORV_ASCENDING_PASSES
#undef KORV_DESCENDING_PASSES
#undef KORV_WIDE_PASSES
#undef KORV_NARROW_PASSES
