// CopyTailBytes: the last 0..15 bytes of every realigning block routine.

#include "fastcopy/copy_variants.h"
#include "fastcopy/edge_pieces.h"

// Reads the true source, not an aligned block, so no byte outside the source
// range is touched here. Both addresses point at the end of the bytes and one
// negative offset walks up to 0; the piece of 2^i bytes is copied exactly when
// bit i of the count is set, largest first, all through general-purpose
// registers. An 8-byte piece that ends the copy ends it at once.
void* CopyTailBytes(uint8_t* destination, const uint8_t* source, uint64_t count,
                    void* callerDestination) {
  uint8_t* const destinationEnd = destination + count;
  const uint8_t* const sourceEnd = source + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  asm volatile(
      "cmp $-8, %[o]\n\t"
      "jg 1f\n\t"
      "movq (%[s],%[o]), %q[w]\n\t"
      "movq %q[w], (%[d],%[o])\n\t"
      "add $8, %[o]\n\t"
      "jz 9f\n"
      "1:\n\t"
      KORV_FOUR_TWO_ONE_PIECES(KORV_NO_EXIT_AFTER_FOUR)
      : [o] "+r"(offset), [w] "=&r"(word)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "memory", "cc");
  return callerDestination;
}
