#pragma once
// CacheDescriptorTable: CPUID leaf 2 descriptor bytes that name a data or
// unified cache, private to processor identification.

#include <cstddef>
#include <cstdint>

struct CacheDescriptor {
  uint8_t descriptor;
  uint8_t level;  // 1, 2 or 3
  uint8_t multiplier;
  uint8_t shift;  // size in bytes = multiplier << shift
};

inline constexpr size_t kCacheDescriptorCount = 61;

// In ascending order of descriptor, each at most once; 0x00 and 0xFF are absent.
extern const CacheDescriptor CacheDescriptorTable[kCacheDescriptorCount];

// The entry for one descriptor byte, or null when the byte names no cache.
const CacheDescriptor* FindCacheDescriptor(uint8_t descriptor);

inline uint64_t CacheDescriptorSize(const CacheDescriptor& d) {
  return static_cast<uint64_t>(d.multiplier) << d.shift;
}
