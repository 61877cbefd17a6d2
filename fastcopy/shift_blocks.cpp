// ShiftBlockTable and StreamingBlockTable: block routines that realign with
// SSE2 byte shifts, or with element moves and a shuffle where the
// misalignment is a whole number of 32-bit elements. The first writes with
// ordinary stores, the second with non-temporal ones; both realigning
// variants use the second for main parts above the threshold.

#include <type_traits>

#include "fastcopy/copy_variants.h"
#include "fastcopy/realign_blocks.h"
#include "fastcopy/realign_passes.h"

namespace {

// P down by m bytes OR Q up by 16 - m bytes.
template <int kMisalignmentBytes, bool kStreaming>
struct ByteShiftStep {
  static_assert(kMisalignmentBytes >= 1 && kMisalignmentBytes <= 15 && kMisalignmentBytes % 4 != 0,
                "whole-element misalignments use an element shuffle");
  using Block = __m128i;
  static constexpr int kMisalignment = kMisalignmentBytes;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadIntegerBlock(at); }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    ByteShiftPasses<kMisalignment, kStreaming>(sourceEnd, destinationEnd, offset, carried);
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    return OrBlocks(ShiftBytesDown<kMisalignment>(lower), ShiftBytesUp<16 - kMisalignment>(upper));
  }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutIntegerBlock<kStreaming>(at, block);
  }
};

// Elements from the low end. m = 4: P1 P2 P3 Q0, element 0 of P taken from
// Q, then all rotated down by one.
template <bool kStreaming>
struct RotateDownStep {
  using Block = __m128;
  static constexpr int kMisalignment = 4;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadFloatBlock(at); }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    ElementMovePasses<false, kStreaming>(sourceEnd, destinationEnd, offset, carried);
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    return ShuffleElements<0x39>(MoveLowElement(lower, upper));
  }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutFloatBlock<kStreaming>(at, block);
  }
};

// m = 8: P2 P3 Q0 Q1, the low half of P taken from Q, then the halves swapped.
template <bool kStreaming>
struct SwapHalvesStep {
  using Block = __m128;
  static constexpr int kMisalignment = 8;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadFloatBlock(at); }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    ElementMovePasses<true, kStreaming>(sourceEnd, destinationEnd, offset, carried);
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    return ShuffleElements<0x4E>(MoveLowHalf(lower, upper));
  }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutFloatBlock<kStreaming>(at, block);
  }
};

// m = 12: P3 Q0 Q1 Q2. Every block is carried rotated up by one element
// (X3 X0 X1 X2), so the realigned block is rotated Q with element 0 taken
// from rotated P.
template <bool kStreaming>
struct RotateUpStep {
  using Block = __m128;
  static constexpr int kMisalignment = 12;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) {
    return ShuffleElements<0x93>(LoadFloatBlock(at));
  }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    RotateUpPasses<kStreaming>(sourceEnd, destinationEnd, offset, carried);
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    return MoveLowElement(upper, lower);
  }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutFloatBlock<kStreaming>(at, block);
  }
};

template <int kMisalignment, bool kStreaming>
using ShiftStep = std::conditional_t<
    kMisalignment == 4, RotateDownStep<kStreaming>,
    std::conditional_t<kMisalignment == 8, SwapHalvesStep<kStreaming>,
                       std::conditional_t<kMisalignment == 12, RotateUpStep<kStreaming>,
                                          ByteShiftStep<kMisalignment, kStreaming>>>>;

template <int kMisalignment, bool kStreaming>
KORV_WHOLE_BLOCK_READS void* CopyShiftedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                               uint64_t /*misalignment*/, uint64_t mainBytes,
                                               uint64_t tailBytes, void* callerDestination) {
  return CopyRealignedBlocks<ShiftStep<kMisalignment, kStreaming>>(
      destination, alignedSource, mainBytes, tailBytes, callerDestination);
}

template <int kMisalignment>
constexpr BlockRoutine kOrdinaryEntry = CopyShiftedBlocks<kMisalignment, false>;
template <int kMisalignment>
constexpr BlockRoutine kStreamingEntry = CopyShiftedBlocks<kMisalignment, true>;

}  // namespace

KORV_WHOLE_BLOCK_READS void* StreamAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                                                 uint64_t /*misalignment*/, uint64_t mainBytes,
                                                 uint64_t tailBytes, void* callerDestination) {
  return CopyWholeBlocks<true>(destination, alignedSource, mainBytes, tailBytes, callerDestination);
}

// Both indexed by the source misalignment m.
const BlockRoutine ShiftBlockTable[16] = {
    CopyAlignedBlocks,  kOrdinaryEntry<1>,  kOrdinaryEntry<2>,  kOrdinaryEntry<3>,
    kOrdinaryEntry<4>,  kOrdinaryEntry<5>,  kOrdinaryEntry<6>,  kOrdinaryEntry<7>,
    kOrdinaryEntry<8>,  kOrdinaryEntry<9>,  kOrdinaryEntry<10>, kOrdinaryEntry<11>,
    kOrdinaryEntry<12>, kOrdinaryEntry<13>, kOrdinaryEntry<14>, kOrdinaryEntry<15>,
};

const BlockRoutine StreamingBlockTable[16] = {
    StreamAlignedBlocks, kStreamingEntry<1>,  kStreamingEntry<2>,  kStreamingEntry<3>,
    kStreamingEntry<4>,  kStreamingEntry<5>,  kStreamingEntry<6>,  kStreamingEntry<7>,
    kStreamingEntry<8>,  kStreamingEntry<9>,  kStreamingEntry<10>, kStreamingEntry<11>,
    kStreamingEntry<12>, kStreamingEntry<13>, kStreamingEntry<14>, kStreamingEntry<15>,
};
