// The two realigning variants: CopyRealignSsse3 (PALIGNR) and CopyRealignSse2
// (byte shifts and element shuffles). Both align the destination, split the
// rest and hand it to a block routine picked by the source misalignment.

#include <cstdint>

#include "fastcopy/copy_variants.h"
#include "fastcopy/edge_pieces.h"
#include "fastcopy/small_block_pieces.h"

namespace {

// count >= 64. `ordinaryTable` serves main parts up to the threshold.
[[gnu::always_inline]] inline void* CopyThroughBlockTable(const BlockRoutine* ordinaryTable,
                                                          void* destination, const void* source,
                                                          uint64_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  const uint64_t alignBytes = (0 - reinterpret_cast<uintptr_t>(to)) & 15;
  uint64_t remaining = count;
  // A destination already on its boundary skips the four bit tests at once,
  // and the pieces lie out of line.
  if (__builtin_expect(alignBytes != 0, 0)) {
    CopyAlignmentPieces<16>(to, from, alignBytes);
    remaining -= alignBytes;
  }
  // At this point: `to` is 16-byte aligned and remaining >= 49, so the main
  // part is at least 32 bytes.
  const uint64_t misalignment = reinterpret_cast<uintptr_t>(from) & 15;
  const uint64_t mainBytes = remaining & ~uint64_t{31};
  const uint64_t tailBytes = remaining & 31;
  // Two jumps rather than one through a chosen table: each is then its own
  // prediction, and the compilers no longer move the ordinary path out of
  // line and back.
  if (__builtin_expect(mainBytes > LoadCopyCacheLimit(), 0)) {
    return StreamingBlockTable[misalignment](to, from - misalignment, misalignment, mainBytes,
                                             tailBytes, destination);
  }
  return ordinaryTable[misalignment](to, from - misalignment, misalignment, mainBytes, tailBytes,
                                     destination);
}

}  // namespace

// Counts of 64 and more fall through to the table. The small ones jump to
// the small-block copy's pieces, inlined out of line here.
void* CopyRealignSsse3(void* destination, const void* source, uint64_t count) {
  if (__builtin_expect(count < 64, 0)) {
    CopySmallBlockPieces(destination, source, count);
    return destination;
  }
  return CopyThroughBlockTable(ByteAlignBlockTable.data(), destination, source, count);
}

void* CopyRealignSse2(void* destination, const void* source, uint64_t count) {
  if (__builtin_expect(count < 64, 0)) {
    CopySmallBlockWordPieces(destination, source, count);
    return destination;
  }
  return CopyThroughBlockTable(ShiftBlockTable.data(), destination, source, count);
}
