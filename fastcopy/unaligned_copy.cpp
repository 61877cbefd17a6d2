// CopyUnaligned256 and CopyUnaligned128: unaligned loads from the source,
// aligned stores to the destination; the source is never realigned.

#include "fastcopy/copy_variants.h"
#include "fastcopy/edge_pieces.h"
#include "fastcopy/small_block_pieces.h"
#include "fastcopy/unaligned_block_loops.h"

namespace {

enum class MainLoop { kStream, kUp, kDown };

// S - D modulo 4096 above this: the destination lies 1..511 bytes above the
// source within a page, so ascending loads would trail just behind stores
// to addresses with the same low 12 bits.
constexpr uintptr_t kPageOffsetMask = 0xFFF;
constexpr uintptr_t kNearAliasStart = 0xE00;

// sourceBoundaryMask is the variant's boundary less one. Only the size of
// the main part counts against the threshold, never the whole count. A
// source on its boundary, the common case, falls through to the ascending
// loop; the 4 KiB rule and the streaming loop are laid out of line.
inline MainLoop ChooseMainLoop(const uint8_t* destination, const uint8_t* source,
                               uint64_t mainBytes, uintptr_t sourceBoundaryMask) {
  if (__builtin_expect(mainBytes > LoadCopyCacheLimit(), 0)) return MainLoop::kStream;
  const uintptr_t s = reinterpret_cast<uintptr_t>(source);
  if (__builtin_expect((s & sourceBoundaryMask) == 0, 1)) return MainLoop::kUp;
  const uintptr_t difference = s - reinterpret_cast<uintptr_t>(destination);
  if ((difference & kPageOffsetMask) <= kNearAliasStart) return MainLoop::kUp;
  const uint64_t distance =
      static_cast<int64_t>(difference) < 0 ? uint64_t{0} - difference : difference;
  // Closer than that, the main parts overlap, and only ascending order keeps
  // a destination below its source correct.
  return distance >= mainBytes ? MainLoop::kDown : MainLoop::kUp;
}

// The main-part loops of one variant, and the destination boundary they need.
struct WideBlockLoops {
  static constexpr uint64_t kBoundary = 32;
  [[gnu::always_inline]] static void Stream(uint8_t* d, const uint8_t* s, uint64_t n) {
    StreamWideBlocks(d, s, n);
  }
  [[gnu::always_inline]] static void Up(uint8_t* d, const uint8_t* s, uint64_t n) {
    CopyWideBlocksUp(d, s, n);
  }
  [[gnu::always_inline]] static void Down(uint8_t* d, const uint8_t* s, uint64_t n) {
    CopyWideBlocksDown(d, s, n);
  }
};

struct NarrowBlockLoops {
  static constexpr uint64_t kBoundary = 16;
  [[gnu::always_inline]] static void Stream(uint8_t* d, const uint8_t* s, uint64_t n) {
    StreamNarrowBlocks(d, s, n);
  }
  [[gnu::always_inline]] static void Up(uint8_t* d, const uint8_t* s, uint64_t n) {
    CopyNarrowBlocksUp(d, s, n);
  }
  [[gnu::always_inline]] static void Down(uint8_t* d, const uint8_t* s, uint64_t n) {
    CopyNarrowBlocksDown(d, s, n);
  }
};

// Counts of 64 and more. Inlined with its loops into the variant: the path
// from the variant's entry to the loop has no call, and it needs no more
// registers than the call-clobbered ones, so nothing is saved either.
template <typename Loops>
[[gnu::always_inline]] inline void* CopyLargeUnaligned(void* destination, const void* source,
                                                       uint64_t count) {
  static_assert(Loops::kBoundary == 16 || Loops::kBoundary == 32, "a 128- or 256-bit store");
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint64_t alignmentBytes =
      (uint64_t{0} - reinterpret_cast<uintptr_t>(d)) & (Loops::kBoundary - 1);
  // A destination already on its boundary, common for large buffers, skips
  // the four or five bit tests at once, and the pieces lie out of line.
  if (__builtin_expect(alignmentBytes != 0, 0)) {
    CopyAlignmentPieces<Loops::kBoundary>(d, s, alignmentBytes);
    count -= alignmentBytes;
  }
  const uint64_t mainBytes = count & ~uint64_t{31};
  const uint64_t tailBytes = count & 31;
  // At this point: d is on the variant's boundary, mainBytes is a non-zero
  // multiple of 32 and tailBytes < 32.
  const MainLoop loop = ChooseMainLoop(d, s, mainBytes, Loops::kBoundary - 1);
  if (__builtin_expect(loop == MainLoop::kUp, 1)) {
    Loops::Up(d + mainBytes, s + mainBytes, mainBytes);
  } else if (loop == MainLoop::kStream) {
    Loops::Stream(d + mainBytes, s + mainBytes, mainBytes);
  } else {
    Loops::Down(d, s, mainBytes);
  }
  // The tail is stored in the ordinary way also after the streaming loop,
  // and no fence follows: the program reads its buffers on this thread only.
  // A main part that ends the copy returns straight after the loop.
  if (__builtin_expect(tailBytes == 0, 1)) return destination;
  CopyUnalignedTail(d + count, s + count, tailBytes);
  return destination;
}

}  // namespace

// Counts of 64 and more fall through to their own path. The small ones jump
// to CopySmallBlock's pieces, inlined out of line here: one jump, as many
// as when they fell through to a jump to CopySmallBlock.
void* CopyUnaligned256(void* destination, const void* source, uint64_t count) {
  if (__builtin_expect(count < 64, 0)) {
    CopySmallBlockPieces(destination, source, count);
    return destination;
  }
  return CopyLargeUnaligned<WideBlockLoops>(destination, source, count);
}

void* CopyUnaligned128(void* destination, const void* source, uint64_t count) {
  if (__builtin_expect(count < 64, 0)) {
    CopySmallBlockPieces(destination, source, count);
    return destination;
  }
  return CopyLargeUnaligned<NarrowBlockLoops>(destination, source, count);
}
