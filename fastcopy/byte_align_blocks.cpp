// ByteAlignBlockTable: the block routines of the SSSE3 realigning variant
// (PALIGNR, ordinary stores), and CopyAlignedBlocks, entry 0 of it and of
// ShiftBlockTable.

#include "fastcopy/copy_variants.h"
#include "fastcopy/realign_blocks.h"
#include "fastcopy/realign_passes.h"

namespace {

template <int kMisalignmentBytes>
struct ByteAlignStep {
  static_assert(kMisalignmentBytes >= 1 && kMisalignmentBytes <= 15, "a misaligned source");
  using Block = __m128i;
  static constexpr int kMisalignment = kMisalignmentBytes;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadIntegerBlock(at); }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    ByteAlignPasses<kMisalignment, false>(sourceEnd, destinationEnd, offset, carried);
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    return AlignBytes<kMisalignment>(lower, upper);
  }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) { PutIntegerBlock<false>(at, block); }
};

template <int kMisalignment>
__attribute__((target("ssse3"))) KORV_WHOLE_BLOCK_READS void* CopyByteAlignedBlocks(
    uint8_t* destination, const uint8_t* alignedSource, uint64_t /*misalignment*/,
    uint64_t mainBytes, uint64_t tailBytes, void* callerDestination) {
  return CopyRealignedBlocks<ByteAlignStep<kMisalignment>>(destination, alignedSource, mainBytes,
                                                           tailBytes, callerDestination);
}

}  // namespace

KORV_WHOLE_BLOCK_READS void* CopyAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                               uint64_t /*misalignment*/, uint64_t mainBytes,
                                               uint64_t tailBytes, void* callerDestination) {
  return CopyWholeBlocks<false>(destination, alignedSource, mainBytes, tailBytes,
                                callerDestination);
}

// Indexed by the source misalignment m.
const BlockRoutine ByteAlignBlockTable[16] = {
    CopyAlignedBlocks,         CopyByteAlignedBlocks<1>,  CopyByteAlignedBlocks<2>,
    CopyByteAlignedBlocks<3>,  CopyByteAlignedBlocks<4>,  CopyByteAlignedBlocks<5>,
    CopyByteAlignedBlocks<6>,  CopyByteAlignedBlocks<7>,  CopyByteAlignedBlocks<8>,
    CopyByteAlignedBlocks<9>,  CopyByteAlignedBlocks<10>, CopyByteAlignedBlocks<11>,
    CopyByteAlignedBlocks<12>, CopyByteAlignedBlocks<13>, CopyByteAlignedBlocks<14>,
    CopyByteAlignedBlocks<15>,
};
