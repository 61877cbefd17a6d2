#pragma once
// FastCopy: a memcpy-compatible copy that picks, on its first call, the
// implementation that suits the processor it runs on.
//
// The destination may lie below an overlapping source; a destination above
// an overlapping source is not supported. A count of 0 copies nothing.
//
// With more than one thread:
//   - A copy whose main part (the count less up to 31 alignment and 31 tail
//     bytes) exceeds half the largest data cache, 4 MiB if none is known, is
//     written with non-temporal stores and no store fence follows them. They
//     are weakly ordered: a release store, an atomic or a mutex unlock after
//     FastCopy does not make them visible to another thread first. Call
//     _mm_sfence() (<immintrin.h>) after the copy and before the bytes are
//     handed to another thread.
//   - The first call chooses the implementation and the threshold and writes
//     both without a lock. Make one call (a count of 0 will do) before other
//     threads can call FastCopy.

#include <cstdint>

void* FastCopy(void* destination, const void* source, uint64_t count);
