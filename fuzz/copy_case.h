#pragma once
// One copy that the fuzzer runs through every routine, decoded from the
// fuzzer's input bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class CopyLayout : uint8_t {
  kSeparate,          // source and destination in different arenas
  kDestinationBelow,  // one arena, destination = source - gap; the ranges overlap when gap < count
};

enum class SourcePlacement : uint8_t {
  kMiddle,      // well inside its arena
  kPageBottom,  // a few bytes (the source alignment) above the lower guard page
  kPageTop,     // the source range ends exactly at the upper guard page
};

inline constexpr uint64_t kMaxCopyBytes = 70000;
// Largest distance of a destination below its source: a whole count plus a
// little, which also holds the page multiples (less 1..512) that the 4 KiB
// rule of the unaligned variants looks at.
inline constexpr uint64_t kMaxGapBytes = kMaxCopyBytes + 64;
static_assert(17 * 4096 <= kMaxGapBytes);

struct CopyCase {
  uint64_t count;
  uint32_t sourceAlign;        // 0..63
  uint32_t destinationAlign;   // 0..63
  uint32_t destinationShift;   // kSeparate: a multiple of 64 below 4096, varies S - D modulo 4096
  CopyLayout layout;
  bool destinationAbove;       // kSeparate: the destination's arena lies above the source's
  uint64_t gap;                // kDestinationBelow: source - destination, at least 1
  SourcePlacement placement;   // kPageBottom is taken as kMiddle with kDestinationBelow
  uint64_t cacheLimit;         // CopyCacheLimitValue while the case runs
  uint64_t fillSeed;           // contents of the buffers
};

CopyCase DecodeCopyCase(const uint8_t* data, size_t size);

void PrintCopyCase(FILE* out, const CopyCase& copyCase);
