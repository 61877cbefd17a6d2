#pragma once
// The 128-bit loads and stores of the realigning block routines outside
// their loops, one wrapper per instruction (the realignments themselves are
// in realign_passes.h).
//
// Each is written as inline assembly because the exact instruction matters
// and the compiler does not keep it: it exchanges the integer and
// floating-point forms of a move (MOVDQA/MOVAPS, MOVNTDQ/MOVNTPS), and turns
// a loop of plain block moves into a call to memmove.

#include <emmintrin.h>

#include <cstdint>

// The block routines load whole aligned 16-byte blocks, up to 15 bytes
// outside the source range but never outside the pages it touches, so
// AddressSanitizer must keep out of them and of everything inlined into them.
#define KORV_WHOLE_BLOCK_READS __attribute__((no_sanitize_address))
#define KORV_BLOCK_STEP __attribute__((always_inline, no_sanitize_address)) inline

// Loads; `at` is a multiple of 16.

KORV_BLOCK_STEP __m128i LoadIntegerBlock(const uint8_t* at) {
  __m128i block;
  asm("movdqa %1, %0" : "=x"(block) : "m"(*reinterpret_cast<const __m128i*>(at)));
  return block;
}

KORV_BLOCK_STEP __m128 LoadFloatBlock(const uint8_t* at) {
  __m128 block;
  asm("movaps %1, %0" : "=x"(block) : "m"(*reinterpret_cast<const __m128*>(at)));
  return block;
}

// Stores, ordinary or non-temporal; `at` is a multiple of 16. Volatile so
// that they stay in program order with each other: a destination below an
// overlapping source depends on it.

template <bool kStreaming>
KORV_BLOCK_STEP void PutIntegerBlock(uint8_t* at, __m128i block) {
  if constexpr (kStreaming) {
    asm volatile("movntdq %1, %0" : "=m"(*reinterpret_cast<__m128i*>(at)) : "x"(block));
  } else {
    asm volatile("movdqa %1, %0" : "=m"(*reinterpret_cast<__m128i*>(at)) : "x"(block));
  }
}

template <bool kStreaming>
KORV_BLOCK_STEP void PutFloatBlock(uint8_t* at, __m128 block) {
  if constexpr (kStreaming) {
    asm volatile("movntps %1, %0" : "=m"(*reinterpret_cast<__m128*>(at)) : "x"(block));
  } else {
    asm volatile("movaps %1, %0" : "=m"(*reinterpret_cast<__m128*>(at)) : "x"(block));
  }
}
