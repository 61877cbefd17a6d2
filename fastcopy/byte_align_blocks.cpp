// ByteAlignBlockTable: the block routines of the SSSE3 realigning variant
// (PALIGNR, ordinary stores), and CopyAlignedBlocks, entry 0 of it and of
// ShiftBlockTable.

#include <utility>

#include "fastcopy/copy_variants.h"
#include "fastcopy/realign_blocks.h"
#include "fastcopy/realign_passes.h"

namespace {

template <int kMisalignment>
__attribute__((target("ssse3"))) KORV_WHOLE_BLOCK_READS void* CopyByteAlignedBlocks(
    uint8_t* destination, const uint8_t* alignedSource, uint64_t /*misalignment*/,
    uint64_t mainBytes, uint64_t tailBytes, void* callerDestination) {
  return CopyRealignedBlocks<ByteAlignStep<kMisalignment, false>>(
      destination, alignedSource, mainBytes, tailBytes, callerDestination);
}

// Entry m is the routine for source misalignment m; entry 0 the aligned one.
template <size_t... kMisalignments>
constexpr BlockTable ByteAlignTable(std::index_sequence<kMisalignments...>) {
  return {CopyAlignedBlocks, CopyByteAlignedBlocks<kMisalignments + 1>...};
}

}  // namespace

KORV_WHOLE_BLOCK_READS void* CopyAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                               uint64_t /*misalignment*/, uint64_t mainBytes,
                                               uint64_t tailBytes, void* callerDestination) {
  return CopyWholeBlocks<false>(destination, alignedSource, mainBytes, tailBytes,
                                callerDestination);
}

constinit const BlockTable ByteAlignBlockTable = ByteAlignTable(std::make_index_sequence<15>{});
