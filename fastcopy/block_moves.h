#pragma once
// The 128-bit instructions the realigning block routines are built from, one
// wrapper per instruction.
//
// Each is written as inline assembly because the exact instruction matters
// and the compiler does not keep it: it exchanges the integer and
// floating-point forms of a move (MOVDQA/MOVAPS, MOVNTDQ/MOVNTPS), fuses
// MOVSD + SHUFPS into a single shuffle, and turns a loop of plain block moves
// into a call to memmove. The assembler takes PALIGNR whatever the target of
// the calling function; only callers that run on SSSE3 processors use it.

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

// Byte shifts of the whole register (PSRLDQ towards the low end, PSLLDQ
// towards the high end) and their OR.

template <int kBytes>
KORV_BLOCK_STEP __m128i ShiftBytesDown(__m128i block) {
  static_assert(kBytes >= 1 && kBytes <= 15, "a partial shift");
  asm("psrldq %1, %0" : "+x"(block) : "i"(kBytes));
  return block;
}

template <int kBytes>
KORV_BLOCK_STEP __m128i ShiftBytesUp(__m128i block) {
  static_assert(kBytes >= 1 && kBytes <= 15, "a partial shift");
  asm("pslldq %1, %0" : "+x"(block) : "i"(kBytes));
  return block;
}

KORV_BLOCK_STEP __m128i OrBlocks(__m128i a, __m128i b) {
  asm("por %1, %0" : "+x"(a) : "x"(b));
  return a;
}

// PALIGNR: bytes kBytes..15 of `lower` followed by bytes 0..kBytes-1 of `upper`.
template <int kBytes>
KORV_BLOCK_STEP __m128i AlignBytes(__m128i lower, __m128i upper) {
  static_assert(kBytes >= 1 && kBytes <= 15, "a partial byte alignment");
  asm("palignr %2, %1, %0" : "+x"(upper) : "x"(lower), "i"(kBytes));
  return upper;
}

// Element moves between registers: MOVSS replaces 32-bit element 0, MOVSD
// the low 64-bit half, of `into` by that of `from`.

KORV_BLOCK_STEP __m128 MoveLowElement(__m128 into, __m128 from) {
  asm("movss %1, %0" : "+x"(into) : "x"(from));
  return into;
}

KORV_BLOCK_STEP __m128 MoveLowHalf(__m128 into, __m128 from) {
  asm("movsd %1, %0" : "+x"(into) : "x"(from));
  return into;
}

// SHUFPS of a register with itself: element i of the result is element
// (kSelector >> 2i) & 3 of the block.
template <int kSelector>
KORV_BLOCK_STEP __m128 ShuffleElements(__m128 block) {
  static_assert(kSelector >= 0 && kSelector <= 0xFF, "an 8-bit selector");
  asm("shufps %1, %0, %0" : "+x"(block) : "i"(kSelector));
  return block;
}
