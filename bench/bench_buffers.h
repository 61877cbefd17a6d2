#pragma once
// The two large buffers that every timed copy reads from and writes to.

#include <cstdint>

// The size the benchmark program walks in its buffer mode.
inline constexpr uint64_t kBenchBufferBytes = uint64_t{256} << 20;
// Room past the end of the source buffer for a misaligned source start.
inline constexpr uint64_t kMaxSourceOffset = 63;

struct BenchBuffers {
  uint8_t* source;       // kBenchBufferBytes + kMaxSourceOffset bytes, page-aligned
  uint8_t* destination;  // kBenchBufferBytes bytes, page-aligned
};

// Allocated and written on the first call, so that no timed copy pays for a
// page fault or reads the kernel's shared zero page. Call it before timing.
const BenchBuffers& SharedBenchBuffers();

// Frees the buffers if they were allocated; the next SharedBenchBuffers call
// allocates them again.
void ReleaseBenchBuffers();
