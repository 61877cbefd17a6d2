#pragma once
// The main-part loops of CopyUnaligned256, the only 256-bit code of the fast
// copy. Each is its own AVX function and returns through VZEROUPPER, so the
// alignment bytes and the tail around the loop stay in plain SSE encodings
// and pay no transition penalty.
//
// All three take a 32-aligned destination and a main part that is a
// non-zero multiple of 32 bytes; the source may have any alignment.

#include <cstdint>

// Ascending, non-temporal stores. Addressed from the end of the main part.
void StreamWideBlocks(uint8_t* destinationEnd, const uint8_t* sourceEnd, uint64_t mainBytes);

// Ascending, ordinary stores. Addressed from the end of the main part.
void CopyWideBlocksUp(uint8_t* destinationEnd, const uint8_t* sourceEnd, uint64_t mainBytes);

// Last block first, ordinary stores. Addressed from the start of the main part.
void CopyWideBlocksDown(uint8_t* destination, const uint8_t* source, uint64_t mainBytes);
