#pragma once
// The check after one copy into a destination that sits between canary
// bytes: the bytes arrived, and no canary below or above the destination
// changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// canaryBelow and canaryAbove count the canary bytes that must lie right
// below and right after the destination. On success the destination is
// turned back into canary bytes for the next copy.
inline testing::AssertionResult CheckCopiedBetweenCanaries(uint8_t* to, const uint8_t* from,
                                                           uint64_t count, uint8_t canary,
                                                           uint64_t canaryBelow,
                                                           uint64_t canaryAbove) {
  if (std::memcmp(to, from, count) != 0) {
    for (uint64_t i = 0;; ++i) {
      if (to[i] != from[i]) return testing::AssertionFailure() << "byte " << i << " differs";
    }
  }
  for (uint64_t i = 1; i <= canaryBelow; ++i) {
    if (to[-static_cast<int64_t>(i)] != canary)
      return testing::AssertionFailure() << "byte " << i << " below the destination written";
  }
  for (uint64_t i = 0; i < canaryAbove; ++i) {
    if (to[count + i] != canary)
      return testing::AssertionFailure() << "byte " << i << " after the destination written";
  }
  std::memset(to, canary, count);
  return testing::AssertionSuccess();
}
