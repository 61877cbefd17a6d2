// CopyUnaligned256 and CopyUnaligned128: unaligned loads from the source,
// aligned stores to the destination; the source is never realigned.

#include <emmintrin.h>

#include "fastcopy/copy_variants.h"
#include "fastcopy/word_moves.h"
#include "fastcopy/wide_block_loops.h"

namespace {

enum class MainLoop { kStream, kUp, kDown };

// S - D modulo 4096 above this: the destination lies 1..511 bytes above the
// source within a page, so ascending loads would trail just behind stores
// to addresses with the same low 12 bits.
constexpr uintptr_t kPageOffsetMask = 0xFFF;
constexpr uintptr_t kNearAliasStart = 0xE00;

// Eight bytes at any address, as seen by the asm operands of the MOVQ piece.
using QuadBytes = uint64_t __attribute__((aligned(1), may_alias));

// sourceBoundaryMask is the variant's boundary less one. Only the size of
// the main part counts against the threshold, never the whole count.
inline MainLoop ChooseMainLoop(const uint8_t* destination, const uint8_t* source,
                               uint64_t mainBytes, uintptr_t sourceBoundaryMask) {
  if (mainBytes > CopyCacheLimitValue) return MainLoop::kStream;
  const uintptr_t s = reinterpret_cast<uintptr_t>(source);
  if ((s & sourceBoundaryMask) == 0) return MainLoop::kUp;
  const uintptr_t difference = s - reinterpret_cast<uintptr_t>(destination);
  if ((difference & kPageOffsetMask) <= kNearAliasStart) return MainLoop::kUp;
  const uint64_t distance =
      static_cast<int64_t>(difference) < 0 ? uint64_t{0} - difference : difference;
  // Closer than that, the main parts overlap, and only ascending order keeps
  // a destination below its source correct.
  return distance >= mainBytes ? MainLoop::kDown : MainLoop::kUp;
}

// Addressed from the end of the copy, offset -tailBytes up to 0. The 16-byte
// piece starts where the main part ended, on the destination's boundary.
inline void CopyTail(uint8_t* destinationEnd, const uint8_t* sourceEnd, uint64_t tailBytes) {
  int64_t offset = -static_cast<int64_t>(tailBytes);
  if (offset <= -16) {
    _mm_store_ps(reinterpret_cast<float*>(destinationEnd + offset),
                 _mm_loadu_ps(reinterpret_cast<const float*>(sourceEnd + offset)));
    offset += 16;
  }
  if (offset <= -8) {
    // MOVQ through a vector register: written with intrinsics, the compiler
    // turns this piece into a general-purpose move.
    __m128i word;
    asm("movq %1, %0" : "=x"(word) : "m"(*reinterpret_cast<const QuadBytes*>(sourceEnd + offset)));
    asm("movq %1, %0" : "=m"(*reinterpret_cast<QuadBytes*>(destinationEnd + offset)) : "x"(word));
    offset += 8;
    if (offset == 0) return;
  }
  MoveEndPiece<uint32_t>(destinationEnd, sourceEnd, offset);
  MoveEndPiece<uint16_t>(destinationEnd, sourceEnd, offset);
  MoveEndPiece<uint8_t>(destinationEnd, sourceEnd, offset);
}

// The 128-bit main-part loops. A block is 32 bytes as in the 256-bit
// variant, and both halves are loaded, lower first, before either is stored.
// Written in asm because the compiler swaps the halves within a block.

void StreamNarrowBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd, uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  __m128 low;
  __m128 high;
  asm volatile(
      "1:\n\t"
      "movups (%[s],%[o]), %[low]\n\t"
      "movups 16(%[s],%[o]), %[high]\n\t"
      "movntps %[low], (%[d],%[o])\n\t"
      "movntps %[high], 16(%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b"
      : [o] "+r"(offset), [low] "=&x"(low), [high] "=&x"(high)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "memory", "cc");
}

void CopyNarrowBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd, uint64_t mainBytes) {
  int64_t offset = -static_cast<int64_t>(mainBytes);
  __m128 low;
  __m128 high;
  asm volatile(
      "1:\n\t"
      "movups (%[s],%[o]), %[low]\n\t"
      "movups 16(%[s],%[o]), %[high]\n\t"
      "movaps %[low], (%[d],%[o])\n\t"
      "movaps %[high], 16(%[d],%[o])\n\t"
      "add $32, %[o]\n\t"
      "jnz 1b"
      : [o] "+r"(offset), [low] "=&x"(low), [high] "=&x"(high)
      : [s] "r"(sourceEnd), [d] "r"(destinationEnd)
      : "memory", "cc");
}

// Last block first, with a positive offset that counts down to 0.
void CopyNarrowBlocksDown(uint8_t* destination, const uint8_t* source, uint64_t mainBytes) {
  uint64_t offset = mainBytes;
  __m128 low;
  __m128 high;
  asm volatile(
      "1:\n\t"
      "sub $32, %[o]\n\t"
      "movups (%[s],%[o]), %[low]\n\t"
      "movups 16(%[s],%[o]), %[high]\n\t"
      "movaps %[low], (%[d],%[o])\n\t"
      "movaps %[high], 16(%[d],%[o])\n\t"
      "jnz 1b"
      : [o] "+r"(offset), [low] "=&x"(low), [high] "=&x"(high)
      : [s] "r"(source), [d] "r"(destination)
      : "memory", "cc");
}

// The main-part loops of one variant, and the destination boundary they need.
struct WideBlockLoops {
  static constexpr uint64_t kBoundary = 32;
  static void Stream(uint8_t* d, const uint8_t* s, uint64_t n) { StreamWideBlocks(d, s, n); }
  static void Up(uint8_t* d, const uint8_t* s, uint64_t n) { CopyWideBlocksUp(d, s, n); }
  static void Down(uint8_t* d, const uint8_t* s, uint64_t n) { CopyWideBlocksDown(d, s, n); }
};

struct NarrowBlockLoops {
  static constexpr uint64_t kBoundary = 16;
  static void Stream(uint8_t* d, const uint8_t* s, uint64_t n) { StreamNarrowBlocks(d, s, n); }
  static void Up(uint8_t* d, const uint8_t* s, uint64_t n) { CopyNarrowBlocksUp(d, s, n); }
  static void Down(uint8_t* d, const uint8_t* s, uint64_t n) { CopyNarrowBlocksDown(d, s, n); }
};

// Counts of 64 and more. Out of line, so that the small counts of a variant
// reach CopySmallBlock without saving the registers that this part needs.
template <typename Loops>
__attribute__((noinline)) void* CopyLargeUnaligned(void* destination, const void* source,
                                                   uint64_t count) {
  static_assert(Loops::kBoundary == 16 || Loops::kBoundary == 32, "a 128- or 256-bit store");
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint64_t alignmentBytes =
      (uint64_t{0} - reinterpret_cast<uintptr_t>(d)) & (Loops::kBoundary - 1);
  CopyAlignmentWords(d, s, alignmentBytes);
  if (Loops::kBoundary == 32 && (alignmentBytes & 16) != 0) {
    // d is 16-aligned by now.
    _mm_store_ps(reinterpret_cast<float*>(d), _mm_loadu_ps(reinterpret_cast<const float*>(s)));
    d += 16;
    s += 16;
  }
  count -= alignmentBytes;
  const uint64_t mainBytes = count & ~uint64_t{31};
  const uint64_t tailBytes = count & 31;
  // At this point: d is on the variant's boundary, mainBytes is a non-zero
  // multiple of 32 and tailBytes < 32.
  switch (ChooseMainLoop(d, s, mainBytes, Loops::kBoundary - 1)) {
    case MainLoop::kStream:
      Loops::Stream(d + mainBytes, s + mainBytes, mainBytes);
      break;
    case MainLoop::kUp:
      Loops::Up(d + mainBytes, s + mainBytes, mainBytes);
      break;
    case MainLoop::kDown:
      Loops::Down(d, s, mainBytes);
      break;
  }
  // The tail is stored in the ordinary way also after the streaming loop,
  // and no fence follows: the program reads its buffers on this thread only.
  if (tailBytes == 0) return destination;
  CopyTail(d + count, s + count, tailBytes);
  return destination;
}

}  // namespace

void* CopyUnaligned256(void* destination, const void* source, uint64_t count) {
  if (count < 64) return CopySmallBlock(destination, source, count);
  return CopyLargeUnaligned<WideBlockLoops>(destination, source, count);
}

void* CopyUnaligned128(void* destination, const void* source, uint64_t count) {
  if (count < 64) return CopySmallBlock(destination, source, count);
  return CopyLargeUnaligned<NarrowBlockLoops>(destination, source, count);
}
