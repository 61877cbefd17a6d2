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

// Ascending, non-temporal stores; addressed from the end of the main part.
KORV_UNALIGNED_LOOP void StreamWideBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                          uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovntps %%ymm0, (%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : KORV_VZEROUPPER_CLOBBERS, "memory", "cc");
}

// Ascending, ordinary stores; addressed from the end of the main part.
KORV_UNALIGNED_LOOP void CopyWideBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                          uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovaps %%ymm0, (%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : KORV_VZEROUPPER_CLOBBERS, "memory", "cc");
}

// Last block first, with a positive offset counting down to 0 from the start
// of the main part: the flags of the subtraction end the loop.
KORV_UNALIGNED_LOOP void CopyWideBlocksDown(uint8_t* destination, const uint8_t* source,
                                            uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "sub $32, %[o]\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovaps %%ymm0, (%[d],%[o])\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(source), [d] "r"(destination)
      : KORV_VZEROUPPER_CLOBBERS, "memory", "cc");
}

// The 128-bit loops: both halves of a block are loaded, lower first, before
// either is stored.

KORV_UNALIGNED_LOOP void StreamNarrowBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                            uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movups 16(%[s],%[o]), %%xmm1\n\t"
      "movntps %%xmm0, (%[d],%[o])\n\t"
      "movntps %%xmm1, 16(%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "xmm1", "memory", "cc");
}

KORV_UNALIGNED_LOOP void CopyNarrowBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd,
                                            uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movups 16(%[s],%[o]), %%xmm1\n\t"
      "movaps %%xmm0, (%[d],%[o])\n\t"
      "movaps %%xmm1, 16(%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "xmm1", "memory", "cc");
}

KORV_UNALIGNED_LOOP void CopyNarrowBlocksDown(uint8_t* destination, const uint8_t* source,
                                              uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  asm volatile(
      KORV_PLACE_SHORT_LOOP
      "1:\n\t"
      "sub $32, %[o]\n\t"
      "movups (%[s],%[o]), %%xmm0\n\t"
      "movups 16(%[s],%[o]), %%xmm1\n\t"
      "movaps %%xmm0, (%[d],%[o])\n\t"
      "movaps %%xmm1, 16(%[d],%[o])\n\t"
      "jnz 1b"
      : [o] "+r"(offset)
      : [s] "r"(source), [d] "r"(destination)
      : "xmm0", "xmm1", "memory", "cc");
}
