#pragma once
// Sequences of copies with mixed sizes and misaligned ends, as real programs
// issue them, drawn from fixed seeds before any timing.

#include <cstdint>
#include <vector>

struct MixedCopy {
  uint32_t bytes;
  uint8_t sourceOffset;       // 0..63
  uint8_t destinationOffset;  // 0..63
};

enum class SizeLaw { kUniform, kLogUniform };

struct SizeMix {
  const char* name;
  SizeLaw law;
  uint32_t largest;  // sizes run from 1 to this
};

inline constexpr int kSizeMixCount = 4;
extern const SizeMix kSizeMixes[kSizeMixCount];

inline constexpr uint64_t kMaxMixOffset = 63;

// splitmix64, the mixes' own generator: <random>'s distributions give
// different results with different standard libraries.
uint64_t NextMixRandom(uint64_t& state);
// Uniform in [0, 1).
double NextMixUnit(uint64_t& state);

// The same count copies for the same mix on every run and every host.
std::vector<MixedCopy> DrawMixedCopies(const SizeMix& mix, uint64_t count);
