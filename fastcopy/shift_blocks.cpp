// ShiftBlockTable and StreamingBlockTable: block routines that realign with
// SSE2 byte shifts, or with element moves and a shuffle where the
// misalignment is a whole number of 32-bit elements. The first writes with
// ordinary stores, the second with non-temporal ones; both realigning
// variants use the second for main parts above the threshold.

#include <type_traits>
#include <utility>

#include "fastcopy/copy_variants.h"
#include "fastcopy/realign_blocks.h"
#include "fastcopy/realign_passes.h"

namespace {

template <int kMisalignment, bool kStreaming>
using ShiftStep = std::conditional_t<
    kMisalignment % 4 != 0, ByteShiftStep<kMisalignment, kStreaming>,
    std::conditional_t<kMisalignment == 12, RotateUpStep<kStreaming>,
                       ElementMoveStep<kMisalignment, kStreaming>>>;

template <int kMisalignment, bool kStreaming>
KORV_WHOLE_BLOCK_READS void* CopyShiftedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                               uint64_t /*misalignment*/, uint64_t mainBytes,
                                               uint64_t tailBytes, void* callerDestination) {
  return CopyRealignedBlocks<ShiftStep<kMisalignment, kStreaming>>(
      destination, alignedSource, mainBytes, tailBytes, callerDestination);
}

template <int kMisalignment, bool kStreaming>
constexpr BlockRoutine kShiftedEntry = CopyShiftedBlocks<kMisalignment, kStreaming>;

// Entry m of a table is the routine for source misalignment m; entry 0 is
// the aligned one.
template <bool kStreaming, size_t... kMisalignments>
constexpr BlockTable ShiftTable(BlockRoutine aligned, std::index_sequence<kMisalignments...>) {
  return {aligned, kShiftedEntry<kMisalignments + 1, kStreaming>...};
}

}  // namespace

KORV_WHOLE_BLOCK_READS void* StreamAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                                 uint64_t /*misalignment*/, uint64_t mainBytes,
                                                 uint64_t tailBytes, void* callerDestination) {
  return CopyWholeBlocks<true>(destination, alignedSource, mainBytes, tailBytes, callerDestination);
}

constinit const BlockTable ShiftBlockTable =
    ShiftTable<false>(CopyAlignedBlocks, std::make_index_sequence<15>{});
constinit const BlockTable StreamingBlockTable =
    ShiftTable<true>(StreamAlignedBlocks, std::make_index_sequence<15>{});
