// The 256-bit main-part loops of CopyUnaligned256.
//
// Written in asm: compilers unroll these loops or add a second counter, and
// each pass is to be one load, one store, one add and one branch. The asm
// also ends each loop with the one VZEROUPPER; the compiler, seeing no
// 256-bit register of its own here, adds none.

#include "fastcopy/wide_block_loops.h"

__attribute__((target("avx"))) void StreamWideBlocks(uint8_t* destinationEnd,
                                                     const uint8_t* sourceEnd,
                                                     uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      "1:\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovntps %%ymm0, (%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "memory", "cc");
}

__attribute__((target("avx"))) void CopyWideBlocksUp(uint8_t* destinationEnd,
                                                     const uint8_t* sourceEnd,
                                                     uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  asm volatile(
      "1:\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovaps %%ymm0, (%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "xmm0", "memory", "cc");
}

// Positive offset counting down: the flags of the subtraction end the loop.
__attribute__((target("avx"))) void CopyWideBlocksDown(uint8_t* destination,
                                                       const uint8_t* source,
                                                       uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  asm volatile(
      "1:\n\t"
      "sub $32, %[o]\n\t"
      "vmovups (%[s],%[o]), %%ymm0\n\t"
      "vmovaps %%ymm0, (%[d],%[o])\n\t"
      "jnz 1b\n\t"
      "vzeroupper"
      : [o] "+r"(offset)
      : [s] "r"(source), [d] "r"(destination)
      : "xmm0", "memory", "cc");
}
