#pragma once
// Internal view of the fast copy: its variants, block routines, tables and
// threshold, for tests and benchmarks. Programs use fastcopy/fast_copy.h.

#include <array>
#include <cstdint>

using CopyRoutine = void* (*)(void* destination, const void* source, uint64_t count);

// Points at SelectCopyRoutine until the first FastCopy call, then at the variant.
// Hidden, as is CopyCacheLimitValue, so that position-independent code reaches
// it with one RIP-relative access rather than through the GOT.
extern __attribute__((visibility("hidden"))) CopyRoutine FastCopyRoutine;
void* SelectCopyRoutine(void* destination, const void* source, uint64_t count);

// Main parts larger than this are written with non-temporal stores; 0 until
// computed. Tests may set it directly to reach the streaming paths.
extern __attribute__((visibility("hidden"))) uint64_t CopyCacheLimitValue;
uint64_t CopyCacheLimit();

// The threshold as the variants read it: one load into a register, compared
// register with register. Compared straight from memory through %rip, GNU
// as does not treat the compare and its jump as the pair the decoders fuse,
// and when it places that jump it may pad between the two and split them.
inline uint64_t LoadCopyCacheLimit() {
  uint64_t limit = CopyCacheLimitValue;
  asm("" : "+r"(limit));
  return limit;
}

void* CopyUnaligned256(void* destination, const void* source, uint64_t count);
void* CopyUnaligned128(void* destination, const void* source, uint64_t count);
void* CopyRealignSsse3(void* destination, const void* source, uint64_t count);
void* CopyRealignSse2(void* destination, const void* source, uint64_t count);

// Copies of fewer than 64 bytes.
void* CopySmallBlock(void* destination, const void* source, uint64_t count);
void* CopySmallBlockWords(void* destination, const void* source, uint64_t count);

// A realigning block routine: copies main part n (a non-zero multiple of 32)
// and tail t (0..31) from source alignedSource + m to the 16-aligned
// destination; returns callerDestination.
using BlockRoutine = void* (*)(uint8_t* destination, const uint8_t* alignedSource,
                               uint64_t misalignment, uint64_t mainBytes,
                               uint64_t tailBytes, void* callerDestination);

// Indexed by the source misalignment m, 0..15.
using BlockTable = std::array<BlockRoutine, 16>;
extern const BlockTable ByteAlignBlockTable;
extern const BlockTable ShiftBlockTable;
extern const BlockTable StreamingBlockTable;

void* CopyAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                        uint64_t misalignment, uint64_t mainBytes, uint64_t tailBytes,
                        void* callerDestination);
void* StreamAlignedBlocks(uint8_t* destination, const uint8_t* alignedSource,
                          uint64_t misalignment, uint64_t mainBytes, uint64_t tailBytes,
                          void* callerDestination);

// The last 0..15 bytes of a realigning copy, through general-purpose registers.
void* CopyTailBytes(uint8_t* destination, const uint8_t* source, uint64_t count,
                    void* callerDestination);

// Back to the state before the first FastCopy call; the program never does this.
void ResetFastCopySelection();

// The name of FastCopyRoutine's possible targets ("SelectCopyRoutine" or a
// variant's own name), for reports of which variant was chosen; nullptr for
// any other routine.
const char* CopyRoutineName(CopyRoutine routine);
