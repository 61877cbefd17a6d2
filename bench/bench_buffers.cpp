/*
 * Creates the process-wide pair of copy buffers on first use and hands out the same pair until it
 * is released. A null source pointer in the shared global means that nothing is allocated.
 */
#include "bench/bench_buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kPageBytes = 4096;

BenchBuffers gBuffers = {nullptr, nullptr};

// For the source, 268435519 bytes round up to 268439552, one page more than 256 MiB.
uint8_t* AllocateWritten(uint64_t bytes, int fill) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const uint64_t rounded = (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
  void* p = std::aligned_alloc(kPageBytes, rounded);
  if (p == nullptr) {
    std::fprintf(stderr, " Could not allocate %llu bytes for the copy buffers\n",
                 static_cast<unsigned long long>(rounded));
    std::exit(1);
  }
  std::memset(p, fill, rounded);
  return static_cast<uint8_t*>(p);
}

}  // namespace

const BenchBuffers& SharedBenchBuffers() {
  if (gBuffers.source == nullptr) {
    gBuffers.source = AllocateWritten(kBenchBufferBytes + kMaxSourceOffset, 0x5A);
    gBuffers.destination = AllocateWritten(kBenchBufferBytes, 0xA5);
  }
  return gBuffers;
}

void ReleaseBenchBuffers() {
  std::free(gBuffers.source);
  std::free(gBuffers.destination);
  // Free accepts null, so a second release does nothing.
  gBuffers = {nullptr, nullptr};
}
