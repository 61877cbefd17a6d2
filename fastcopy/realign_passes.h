#pragma once
// The main loops of the realigning block routines, one pass per 32 bytes:
// two aligned loads of the next source blocks Q1 and Q2, two realigned
// blocks (P with Q1, Q1 with Q2) and two aligned stores, lower one first;
// Q2 as loaded is carried in %xmm0 as the next pass's P.
//
// The operands are pinned (%rsi source end, %rdi destination end, %rcx the
// offset, %xmm0..%xmm3) so that every loop has one length in every build,
// and its placement below holds for it: 41, 47 and 49 bytes start a 64-byte
// line, the 65-byte byte-shift loop takes two (loop_placement.h).

#include <emmintrin.h>

#include <cstdint>

#include "fastcopy/block_moves.h"
#include "fastcopy/loop_placement.h"

// The loop body's operands: %[p] carried, %[q1] %[q2] loaded, %[t] scratch.
#define KORV_PASS_OPERANDS(Block)                                        \
  register Block p asm("xmm0") = carried;                                \
  register Block q1 asm("xmm1");                                         \
  register Block q2 asm("xmm2");                                         \
  register Block t asm("xmm3")

#define KORV_PASS_OUTPUTS \
  [p] "+x"(p), [q1] "=&x"(q1), [q2] "=&x"(q2), [t] "=&x"(t), [o] "+c"(offset)
#define KORV_PASS_INPUTS [s] "S"(sourceEnd), [d] "D"(destinationEnd)

// PALIGNR by m (49 bytes).
#define KORV_BYTE_ALIGN_PASSES(store)         \
  KORV_PLACE_LINE_LOOP                        \
  "1:\n\t"                                    \
  "movdqa 16(%[s],%[o]), %[q1]\n\t"           \
  "movdqa 32(%[s],%[o]), %[q2]\n\t"           \
  "movdqa %[q1], %[t]\n\t"                    \
  "palignr %[m], %[p], %[t]\n\t"              \
  store " %[t], (%[d],%[o])\n\t"              \
  "movdqa %[q2], %[p]\n\t"                    \
  "palignr %[m], %[q1], %[q2]\n\t"            \
  store " %[q2], 16(%[d],%[o])\n\t"           \
  "add $32, %[o]\n\t"                         \
  "jnz 1b"

template <int kMisalignment, bool kStreaming>
KORV_BLOCK_STEP void ByteAlignPasses(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, __m128i& carried) {
  static_assert(kMisalignment >= 1 && kMisalignment <= 15, "a partial byte alignment");
  KORV_PASS_OPERANDS(__m128i);
  if constexpr (kStreaming) {
    asm volatile(KORV_BYTE_ALIGN_PASSES("movntdq")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [m] "i"(kMisalignment)
                 : "memory", "cc");
  } else {
    asm volatile(KORV_BYTE_ALIGN_PASSES("movdqa")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [m] "i"(kMisalignment)
                 : "memory", "cc");
  }
  carried = p;
}

// P down by m OR Q up by 16 - m (65 bytes).
#define KORV_BYTE_SHIFT_PASSES(store)         \
  KORV_PLACE_65_BYTE_LOOP                     \
  "1:\n\t"                                    \
  "movdqa 16(%[s],%[o]), %[q1]\n\t"           \
  "movdqa 32(%[s],%[o]), %[q2]\n\t"           \
  "movdqa %[q1], %[t]\n\t"                    \
  "psrldq %[m], %[p]\n\t"                     \
  "pslldq %[u], %[t]\n\t"                     \
  "por %[t], %[p]\n\t"                        \
  store " %[p], (%[d],%[o])\n\t"              \
  "movdqa %[q2], %[p]\n\t"                    \
  "psrldq %[m], %[q1]\n\t"                    \
  "pslldq %[u], %[q2]\n\t"                    \
  "por %[q2], %[q1]\n\t"                      \
  store " %[q1], 16(%[d],%[o])\n\t"           \
  "add $32, %[o]\n\t"                         \
  "jnz 1b"

template <int kMisalignment, bool kStreaming>
KORV_BLOCK_STEP void ByteShiftPasses(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, __m128i& carried) {
  static_assert(kMisalignment >= 1 && kMisalignment <= 15, "a partial shift");
  KORV_PASS_OPERANDS(__m128i);
  if constexpr (kStreaming) {
    asm volatile(KORV_BYTE_SHIFT_PASSES("movntdq")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [m] "i"(kMisalignment), [u] "i"(16 - kMisalignment)
                 : "memory", "cc");
  } else {
    asm volatile(KORV_BYTE_SHIFT_PASSES("movdqa")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [m] "i"(kMisalignment), [u] "i"(16 - kMisalignment)
                 : "memory", "cc");
  }
  carried = p;
}

// m = 4 and m = 8: element 0 (MOVSS) or the low half (MOVSD) of P replaced
// by that of Q, then SHUFPS; each pass stores its lower block before it
// loads Q2, straight into the carried register (41 bytes).
#define KORV_ELEMENT_MOVE_PASSES(move, store) \
  KORV_PLACE_LINE_LOOP                        \
  "1:\n\t"                                    \
  "movaps 16(%[s],%[o]), %[q1]\n\t"           \
  move " %[q1], %[p]\n\t"                     \
  "shufps %[sel], %[p], %[p]\n\t"             \
  store " %[p], (%[d],%[o])\n\t"              \
  "movaps 32(%[s],%[o]), %[p]\n\t"            \
  move " %[p], %[q1]\n\t"                     \
  "shufps %[sel], %[q1], %[q1]\n\t"           \
  store " %[q1], 16(%[d],%[o])\n\t"           \
  "add $32, %[o]\n\t"                         \
  "jnz 1b"

// kLowHalf: MOVSD and selector 0x4E (m = 8); otherwise MOVSS and 0x39 (m = 4).
template <bool kLowHalf, bool kStreaming>
KORV_BLOCK_STEP void ElementMovePasses(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                       int64_t offset, __m128& carried) {
  KORV_PASS_OPERANDS(__m128);
  constexpr int kSelector = kLowHalf ? 0x4E : 0x39;
  if constexpr (kLowHalf && kStreaming) {
    asm volatile(KORV_ELEMENT_MOVE_PASSES("movsd", "movntps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [sel] "i"(kSelector)
                 : "memory", "cc");
  } else if constexpr (kLowHalf) {
    asm volatile(KORV_ELEMENT_MOVE_PASSES("movsd", "movaps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [sel] "i"(kSelector)
                 : "memory", "cc");
  } else if constexpr (kStreaming) {
    asm volatile(KORV_ELEMENT_MOVE_PASSES("movss", "movntps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [sel] "i"(kSelector)
                 : "memory", "cc");
  } else {
    asm volatile(KORV_ELEMENT_MOVE_PASSES("movss", "movaps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS, [sel] "i"(kSelector)
                 : "memory", "cc");
  }
  carried = p;
}

// m = 12: both new blocks loaded and rotated up by one element first; the
// realigned block is rotated Q with element 0 from rotated P. The carried
// block is rotated Q2 (47 bytes).
#define KORV_ROTATE_UP_PASSES(store)          \
  KORV_PLACE_LINE_LOOP                        \
  "1:\n\t"                                    \
  "movaps 16(%[s],%[o]), %[q1]\n\t"           \
  "shufps $0x93, %[q1], %[q1]\n\t"            \
  "movaps 32(%[s],%[o]), %[q2]\n\t"           \
  "shufps $0x93, %[q2], %[q2]\n\t"            \
  "movaps %[q2], %[t]\n\t"                    \
  "movss %[q1], %[q2]\n\t"                    \
  "movss %[p], %[q1]\n\t"                     \
  store " %[q1], (%[d],%[o])\n\t"             \
  store " %[q2], 16(%[d],%[o])\n\t"           \
  "movaps %[t], %[p]\n\t"                     \
  "add $32, %[o]\n\t"                         \
  "jnz 1b"

template <bool kStreaming>
KORV_BLOCK_STEP void RotateUpPasses(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                    int64_t offset, __m128& carried) {
  KORV_PASS_OPERANDS(__m128);
  if constexpr (kStreaming) {
    asm volatile(KORV_ROTATE_UP_PASSES("movntps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS
                 : "memory", "cc");
  } else {
    asm volatile(KORV_ROTATE_UP_PASSES("movaps")
                 : KORV_PASS_OUTPUTS
                 : KORV_PASS_INPUTS
                 : "memory", "cc");
  }
  carried = p;
}

#undef KORV_PASS_OPERANDS
#undef KORV_PASS_OUTPUTS
#undef KORV_PASS_INPUTS
#undef KORV_BYTE_ALIGN_PASSES
#undef KORV_BYTE_SHIFT_PASSES
#undef KORV_ELEMENT_MOVE_PASSES
#undef KORV_ROTATE_UP_PASSES
