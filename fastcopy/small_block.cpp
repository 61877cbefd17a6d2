// CopySmallBlock: counts 0..63 for the unaligned variants and the SSSE3
// realigning variant.

#include <emmintrin.h>

#include "fastcopy/copy_variants.h"
#include "fastcopy/word_moves.h"

// No loop and no alignment: at most six compare-and-copy steps, the same
// steps whatever the addresses. Both addresses point at the end of the block
// and one negative offset walks up to 0; the piece of 2^k bytes is copied
// exactly when bit k of the count is set, largest first.
void* CopySmallBlock(void* destination, const void* source, uint64_t count) {
  uint8_t* const dEnd = static_cast<uint8_t*>(destination) + count;
  const uint8_t* const sEnd = static_cast<const uint8_t*>(source) + count;
  int64_t offset = -static_cast<int64_t>(count);
  if (offset <= -32) {
    // Both halves are read before either is written, so a destination just
    // below an overlapping source still comes out right.
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float*>(sEnd + offset));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(sEnd + offset + 16));
    _mm_storeu_ps(reinterpret_cast<float*>(dEnd + offset), low);
    asm volatile("" ::: "memory");  // the compiler would store the upper half first
    _mm_storeu_ps(reinterpret_cast<float*>(dEnd + offset + 16), high);
    offset += 32;
  }
  if (offset <= -16) {
    _mm_storeu_ps(reinterpret_cast<float*>(dEnd + offset),
                  _mm_loadu_ps(reinterpret_cast<const float*>(sEnd + offset)));
    offset += 16;
  }
  MoveEndPiece<uint64_t>(dEnd, sEnd, offset);
  if (offset <= -4) {
    MoveWordInRegister<uint32_t>(dEnd + offset, sEnd + offset);
    offset += 4;
    if (offset == 0) return destination;
  }
  MoveEndPiece<uint16_t>(dEnd, sEnd, offset);
  MoveEndPiece<uint8_t>(dEnd, sEnd, offset);
  return destination;
}
