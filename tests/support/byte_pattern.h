#pragma once
// Pseudo-random test bytes from a seed, so that a copy that moves a byte to
// the wrong place shows.

#include <cstddef>
#include <cstdint>
#include <vector>

// Never writes `avoid` (a canary value), when one is given: a stray store of
// a source byte over a canary must show.
inline void FillPattern(uint8_t* bytes, size_t count, uint32_t seed, int avoid = -1) {
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t b = static_cast<uint8_t>(x >> 16);
    bytes[i] = b == avoid ? static_cast<uint8_t>(~b) : b;
  }
}

inline std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  FillPattern(bytes.data(), count, seed);
  return bytes;
}
