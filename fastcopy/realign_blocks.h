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

// Hides the offset's progress from the optimiser, which would otherwise
// replace the one counting offset with a pointer per range and a separate
// counter: three adds a pass where one will do.
KORV_BLOCK_STEP void HoldOffset(int64_t& offset) { asm("" : "+r"(offset)); }

// m = 0: every source block is a destination block as it stands.
template <bool kStreaming>
KORV_BLOCK_STEP void* CopyWholeBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                      uint64_t mainBytes, uint64_t tailBytes,
                                      void* callerDestination) {
  // Both ranges are addressed from the end of the main part, so a pass costs
  // one add and one branch besides its moves.
  const uint8_t* const sourceEnd = alignedSource + mainBytes;
  uint8_t* const destinationEnd = destination + mainBytes;
  int64_t offset = -static_cast<int64_t>(mainBytes);
  do {
    HoldOffset(offset);
    const __m128 lower = LoadFloatBlock(sourceEnd + offset);
    const __m128 upper = LoadFloatBlock(sourceEnd + offset + 16);
    PutFloatBlock<kStreaming>(destinationEnd + offset, lower);
    PutFloatBlock<kStreaming>(destinationEnd + offset + 16, upper);
    offset += 32;
  } while (offset != 0);
  if (tailBytes == 0) return callerDestination;
  uint8_t* tailDestination = destinationEnd;
  const uint8_t* tailSource = sourceEnd;
  if (tailBytes >= 16) {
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
//   kStoreBeforeUpperLoad   a pass stores its lower block before loading Q2
//   Load(at)                the aligned source block at `at`, in the form
//                           that is carried from pass to pass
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
  do {
    HoldOffset(offset);
    if constexpr (Step::kStoreBeforeUpperLoad) {
      const typename Step::Block middle = Step::Load(sourceEnd + offset + 16);
      Step::Store(destinationEnd + offset, Step::Join(carried, middle));
      const typename Step::Block upper = Step::Load(sourceEnd + offset + 32);
      Step::Store(destinationEnd + offset + 16, Step::Join(middle, upper));
      carried = upper;
    } else {
      const typename Step::Block middle = Step::Load(sourceEnd + offset + 16);
      const typename Step::Block upper = Step::Load(sourceEnd + offset + 32);
      Step::Store(destinationEnd + offset, Step::Join(carried, middle));
      Step::Store(destinationEnd + offset + 16, Step::Join(middle, upper));
      carried = upper;
    }
    offset += 32;
  } while (offset != 0);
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
