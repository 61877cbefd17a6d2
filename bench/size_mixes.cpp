/*
 * Draws copy sizes and offsets from one generator state seeded by the mix's bound and law. Each
 * copy takes three draws in a fixed order (size, source offset, destination offset), so adding or
 * reordering a draw changes the sequence that follows.
 */
#include "bench/size_mixes.h"

#include <cmath>

const SizeMix kSizeMixes[kSizeMixCount] = {
    {"uniform_1_64", SizeLaw::kUniform, 64},
    {"uniform_1_256", SizeLaw::kUniform, 256},
    {"uniform_1_4096", SizeLaw::kUniform, 4096},
    {"loguniform_1_65536", SizeLaw::kLogUniform, 65536},
};

uint64_t NextMixRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double NextMixUnit(uint64_t& state) {
  // Keeping 53 bits makes the conversion to double exact, so the result stays below 1.
  return static_cast<double>(NextMixRandom(state) >> 11) * 0x1p-53;
}

std::vector<MixedCopy> DrawMixedCopies(const SizeMix& mix, uint64_t count) {
  uint64_t state = 0x4B6F7276ull ^ mix.largest ^ (static_cast<uint64_t>(mix.law) << 40);
  std::vector<MixedCopy> copies(count);
  for (MixedCopy& copy : copies) {
    uint64_t bytes;
    if (mix.law == SizeLaw::kUniform) {
      bytes = 1 + static_cast<uint64_t>(NextMixUnit(state) * mix.largest);
    } else {
      // Every octave from 1 to largest equally likely.
      bytes = static_cast<uint64_t>(std::exp2(NextMixUnit(state) * std::log2(mix.largest + 1.0)));
    }
    if (bytes < 1) bytes = 1;
    // For a draw near 1, exp2 may round up to largest + 1; this cap brings it back.
    if (bytes > mix.largest) bytes = mix.largest;
    copy.bytes = static_cast<uint32_t>(bytes);
    copy.sourceOffset = static_cast<uint8_t>(NextMixRandom(state) % (kMaxMixOffset + 1));
    copy.destinationOffset = static_cast<uint8_t>(NextMixRandom(state) % (kMaxMixOffset + 1));
  }
  return copies;
}
