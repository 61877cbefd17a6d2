#pragma once
// FastCopy: a memcpy-compatible copy that picks, on its first call, the
// implementation that suits the processor it runs on.
//
// The destination may lie below an overlapping source; a destination above
// an overlapping source is not supported. A count of 0 copies nothing.

#include <cstdint>

void* FastCopy(void* destination, const void* source, uint64_t count);
