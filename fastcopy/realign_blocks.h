#pragma once
// The two loops every block routine of the three block tables is made of:
// one for a source on a 16-byte boundary, one that rebuilds each destination
// block from two neighbouring aligned source blocks.
//
// On entry to both: destination is a multiple of 16, alignedSource is the
// aligned block that holds the first source byte, mainBytes is a non-zero
// multiple of 32 and tailBytes is 0..31. Neither tests this.

#include <cstdint>

#include "fastcopy/block_moves.h"
#include "fastcopy/copy_variants.h"
#include "fastcopy/loop_placement.h"
#include "fastcopy/piece_moves.h"

// The main loops are asm statements that place themselves (see
// loop_placement.h). Each pass addresses both ranges from the end of the
// main part with one offset that counts up to 0, so it costs one add and
// one branch besides its moves.

// m = 0: every source block is a destination block as it stands.
template <bool kStreaming>
KORV_BLOCK_STEP void* CopyWholeBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                      uint64_t mainBytes, uint64_t tailBytes,
                                      void* callerDestination) {
  const uint8_t* const sourceEnd = alignedSource + mainBytes;
  uint8_t* const destinationEnd = destination + mainBytes;
  int64_t offset = -static_cast<int64_t>(mainBytes);
  // 24 bytes, 30 at most whatever the registers: a 32-byte boundary places it.
#define KORV_WHOLE_BLOCK_PASSES(store)                                            \
  asm volatile(KORV_PLACE_SHORT_LOOP KORV_PASS_START                            \
               KORV_XMM_PAIR_AT_OFFSET("movaps", store) KORV_NEXT_PASS          \
               : [o] "+r"(offset)                                               \
               : [s] "r"(sourceEnd), [d] "r"(destinationEnd)                    \
               : "xmm0", "xmm1", "memory", "cc")
  if constexpr (kStreaming) {
    KORV_WHOLE_BLOCK_PASSES("movntps");
  } else {
    KORV_WHOLE_BLOCK_PASSES("movaps");
  }
#undef KORV_WHOLE_BLOCK_PASSES
  // No tail, the common case, returns in line; a tail of 16 or more, whose
  // aligned 16-byte piece is the common rest, falls through to that piece.
  if (__builtin_expect(tailBytes == 0, 1)) return callerDestination;
  uint8_t* tailDestination = destinationEnd;
  const uint8_t* tailSource = sourceEnd;
  if (__builtin_expect(tailBytes >= 16, 1)) {
    PutFloatBlock<kStreaming>(destinationEnd, LoadFloatBlock(sourceEnd));
    tailDestination += 16;
    tailSource += 16;
    tailBytes -= 16;
  }
  return CopyTailBytes(tailDestination, tailSource, tailBytes, callerDestination);
}

// m = 1..15. A Step says how one table builds and writes a destination block:
//   Block                   the register type a source block is kept in
//   kMisalignment           m
//   Load(at)                the aligned source block at `at`, in the form
//                           that is carried from pass to pass
//   Passes(sEnd, dEnd, o, p) the main loop, from offset o (-n) up to 0, with
//                           the carried block p in and out
//   Join(p, q)              the realigned block of P and Q: the 16 source
//                           bytes from byte m of P on
//   Store(at, block)        one aligned destination block
template <typename Step>
KORV_BLOCK_STEP void* CopyRealignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                          uint64_t mainBytes, uint64_t tailBytes,
                                          void* callerDestination) {
  static_assert(Step::kMisalignment >= 1 && Step::kMisalignment <= 15,
                "a misaligned source; m = 0 is CopyWholeBlocks");
  const uint8_t* const sourceEnd = alignedSource + mainBytes;
  uint8_t* const destinationEnd = destination + mainBytes;
  int64_t offset = -static_cast<int64_t>(mainBytes);
  // Each aligned source block is loaded once; P is the one whose upper bytes
  // begin the next destination block.
  typename Step::Block carried = Step::Load(sourceEnd + offset);
  Step::Passes(sourceEnd, destinationEnd, offset, carried);
  // The carried block is the aligned one at sourceEnd. Its bytes from m on
  // are the tail's first bytes; the block above it holds source bytes only
  // when at least 16 tail bytes remain.
  uint8_t* tailDestination = destinationEnd;
  const uint8_t* tailSource = sourceEnd;
  if (tailBytes >= 16) {
    Step::Store(destinationEnd, Step::Join(carried, Step::Load(sourceEnd + 16)));
    tailDestination += 16;
    tailSource += 16;
    tailBytes -= 16;
  }
  // From here on the true source address: no more whole-block reads.
  return CopyTailBytes(tailDestination, tailSource + Step::kMisalignment, tailBytes,
                       callerDestination);
}
