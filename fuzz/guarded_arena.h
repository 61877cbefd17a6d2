#pragma once
// Memory between two inaccessible (PROT_NONE) pages, so that a copy that
// reads or writes past either end of the usable pages faults at once. Code
// that AddressSanitizer does not instrument is caught this way too.

#include <cstddef>
#include <cstdint>

struct GuardedArena {
  uint8_t* begin;  // first usable byte, right above the lower guard page
  uint8_t* end;    // one past the last usable byte, right below the upper guard page
};

// At least usableBytes, rounded up to whole pages. Aborts when the mapping
// fails; the arena lives until the process ends.
GuardedArena MapGuardedArena(size_t usableBytes);
