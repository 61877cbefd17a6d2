#pragma once
// The realignments of the block routines. Each builds a destination block
// from two neighbouring aligned source blocks P and Q: the 16 source bytes
// from byte m of P on. Its step is asm text written once, with the registers
// as parameters, and both the main loop and the join of the tail's first
// block after it are made of that text. Asm, because compilers fuse MOVSD
// + SHUFPS into a single shuffle and exchange the integer and floating-point
// forms of a move.
//
// The main loops do one pass per 32 bytes: two aligned loads of the next
// source blocks Q1 and Q2, two realigned blocks (P with Q1, Q1 with Q2) and
// two aligned stores, lower one first; Q2 as loaded is carried in %xmm0 as
// the next pass's P.
//
// The loops' operands are pinned (%rsi source end, %rdi destination end,
// %rcx the offset, %xmm0..%xmm3) so that every loop has one length in every
// build, and its placement below holds for it: 41, 47 and 49 bytes start a
// 64-byte line, the 65-byte byte-shift loop takes two (loop_placement.h).
//
// Each realignment is a Step as CopyRealignedBlocks (realign_blocks.h) takes
// it, for ordinary (kStreaming false) or non-temporal stores.

#include <emmintrin.h>

#include <cstdint>

#include "fastcopy/block_moves.h"
#include "fastcopy/loop_placement.h"
#include "fastcopy/piece_moves.h"

// The loop body's operands: %[p] carried, %[q1] %[q2] loaded, %[t] scratch.
#define KORV_PASS_OPERANDS(Block)                                        \
  register Block p asm("xmm0") = carried;                                \
  register Block q1 asm("xmm1");                                         \
  register Block q2 asm("xmm2");                                         \
  register Block t asm("xmm3")

#define KORV_PASS_OUTPUTS \
  [p] "+x"(p), [q1] "=&x"(q1), [q2] "=&x"(q2), [t] "=&x"(t), [o] "+c"(offset)
#define KORV_PASS_INPUTS [s] "S"(sourceEnd), [d] "D"(destinationEnd)

// A loop statement over the passes `body`, with the extra inputs `...`.
#define KORV_REALIGN_PASSES(placement, body, ...)                        \
  asm volatile(placement KORV_PASS_START body KORV_NEXT_PASS             \
               : KORV_PASS_OUTPUTS                                      \
               : KORV_PASS_INPUTS __VA_OPT__(, ) __VA_ARGS__            \
               : "memory", "cc")

// The blocks a Step keeps its source blocks in, and their loads and stores.
template <bool kStreaming>
struct IntegerBlocks {
  using Block = __m128i;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadIntegerBlock(at); }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutIntegerBlock<kStreaming>(at, block);
  }
};

template <bool kStreaming>
struct FloatBlocks {
  using Block = __m128;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) { return LoadFloatBlock(at); }
  KORV_BLOCK_STEP static void Store(uint8_t* at, Block block) {
    PutFloatBlock<kStreaming>(at, block);
  }
};

// PALIGNR by m into `upper` (49-byte loop). The assembler takes PALIGNR
// whatever the target of the calling function; only callers that run on
// SSSE3 processors use it.
#define KORV_BYTE_ALIGN_JOIN(lower, upper) "palignr %[m], " lower ", " upper "\n\t"

#define KORV_BYTE_ALIGN_PASSES(store)                                                 \
  KORV_REALIGN_PASSES(KORV_PLACE_LINE_LOOP,                                           \
                      "movdqa 16(%[s],%[o]), %[q1]\n\t"                               \
                      "movdqa 32(%[s],%[o]), %[q2]\n\t"                               \
                      "movdqa %[q1], %[t]\n\t" KORV_BYTE_ALIGN_JOIN("%[p]", "%[t]")   \
                      store " %[t], (%[d],%[o])\n\t"                                  \
                      "movdqa %[q2], %[p]\n\t" KORV_BYTE_ALIGN_JOIN("%[q1]", "%[q2]") \
                      store " %[q2], 16(%[d],%[o])\n\t",                              \
                      [m] "i"(kMisalignment))

template <int kMisalignmentBytes, bool kStreaming>
struct ByteAlignStep : IntegerBlocks<kStreaming> {
  static_assert(kMisalignmentBytes >= 1 && kMisalignmentBytes <= 15, "a misaligned source");
  using Block = __m128i;
  static constexpr int kMisalignment = kMisalignmentBytes;
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    KORV_PASS_OPERANDS(Block);
    if constexpr (kStreaming) {
      KORV_BYTE_ALIGN_PASSES("movntdq");
    } else {
      KORV_BYTE_ALIGN_PASSES("movdqa");
    }
    carried = p;
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    asm(KORV_BYTE_ALIGN_JOIN("%[lower]", "%[upper]")
        : [upper] "+x"(upper)
        : [lower] "x"(lower), [m] "i"(kMisalignment));
    return upper;
  }
};

// P down by m (PSRLDQ) OR Q up by 16 - m (PSLLDQ), into `lower` (65-byte loop).
#define KORV_BYTE_SHIFT_JOIN(lower, upper) \
  "psrldq %[m], " lower "\n\tpslldq %[u], " upper "\n\tpor " upper ", " lower "\n\t"

#define KORV_BYTE_SHIFT_PASSES(store)                                                 \
  KORV_REALIGN_PASSES(KORV_PLACE_65_BYTE_LOOP,                                        \
                      "movdqa 16(%[s],%[o]), %[q1]\n\t"                               \
                      "movdqa 32(%[s],%[o]), %[q2]\n\t"                               \
                      "movdqa %[q1], %[t]\n\t" KORV_BYTE_SHIFT_JOIN("%[p]", "%[t]")   \
                      store " %[p], (%[d],%[o])\n\t"                                  \
                      "movdqa %[q2], %[p]\n\t" KORV_BYTE_SHIFT_JOIN("%[q1]", "%[q2]") \
                      store " %[q1], 16(%[d],%[o])\n\t",                              \
                      [m] "i"(kMisalignment), [u] "i"(16 - kMisalignment))

template <int kMisalignmentBytes, bool kStreaming>
struct ByteShiftStep : IntegerBlocks<kStreaming> {
  static_assert(kMisalignmentBytes >= 1 && kMisalignmentBytes <= 15 && kMisalignmentBytes % 4 != 0,
                "whole-element misalignments use an element shuffle");
  using Block = __m128i;
  static constexpr int kMisalignment = kMisalignmentBytes;
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    KORV_PASS_OPERANDS(Block);
    if constexpr (kStreaming) {
      KORV_BYTE_SHIFT_PASSES("movntdq");
    } else {
      KORV_BYTE_SHIFT_PASSES("movdqa");
    }
    carried = p;
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    asm(KORV_BYTE_SHIFT_JOIN("%[lower]", "%[upper]")
        : [lower] "+x"(lower), [upper] "+x"(upper)
        : [m] "i"(kMisalignment), [u] "i"(16 - kMisalignment));
    return lower;
  }
};

// Whole 32-bit elements from the low end, into `lower`: m = 4, P1 P2 P3 Q0,
// element 0 of P taken from Q (MOVSS), then all rotated down by one; m = 8,
// P2 P3 Q0 Q1, the low half of P taken from Q (MOVSD), then the halves
// swapped. Each pass stores its lower block before it loads Q2, straight
// into the carried register (41-byte loop).
#define KORV_ROTATE_DOWN_JOIN(lower, upper) \
  "movss " upper ", " lower "\n\tshufps $0x39, " lower ", " lower "\n\t"
#define KORV_SWAP_HALVES_JOIN(lower, upper) \
  "movsd " upper ", " lower "\n\tshufps $0x4E, " lower ", " lower "\n\t"

#define KORV_ELEMENT_MOVE_PASSES(join, store)                          \
  KORV_REALIGN_PASSES(KORV_PLACE_LINE_LOOP,                            \
                      "movaps 16(%[s],%[o]), %[q1]\n\t"                \
                      join("%[p]", "%[q1]")                            \
                      store " %[p], (%[d],%[o])\n\t"                   \
                      "movaps 32(%[s],%[o]), %[p]\n\t"                 \
                      join("%[q1]", "%[p]")                            \
                      store " %[q1], 16(%[d],%[o])\n\t")

template <int kMisalignmentBytes, bool kStreaming>
struct ElementMoveStep : FloatBlocks<kStreaming> {
  static_assert(kMisalignmentBytes == 4 || kMisalignmentBytes == 8, "one or two elements");
  using Block = __m128;
  static constexpr int kMisalignment = kMisalignmentBytes;
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    KORV_PASS_OPERANDS(Block);
    if constexpr (kMisalignment == 8 && kStreaming) {
      KORV_ELEMENT_MOVE_PASSES(KORV_SWAP_HALVES_JOIN, "movntps");
    } else if constexpr (kMisalignment == 8) {
      KORV_ELEMENT_MOVE_PASSES(KORV_SWAP_HALVES_JOIN, "movaps");
    } else if constexpr (kStreaming) {
      KORV_ELEMENT_MOVE_PASSES(KORV_ROTATE_DOWN_JOIN, "movntps");
    } else {
      KORV_ELEMENT_MOVE_PASSES(KORV_ROTATE_DOWN_JOIN, "movaps");
    }
    carried = p;
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    if constexpr (kMisalignment == 8) {
      asm(KORV_SWAP_HALVES_JOIN("%[lower]", "%[upper]") : [lower] "+x"(lower) : [upper] "x"(upper));
    } else {
      asm(KORV_ROTATE_DOWN_JOIN("%[lower]", "%[upper]") : [lower] "+x"(lower) : [upper] "x"(upper));
    }
    return lower;
  }
};

// m = 12: P3 Q0 Q1 Q2. Every block is loaded rotated up by one element
// (X3 X0 X1 X2), so the realigned block is rotated Q with element 0 taken
// from rotated P (MOVSS into `upper`). The carried block is rotated Q2
// (47-byte loop).
#define KORV_ROTATED_LOAD(from, block) \
  "movaps " from ", " block "\n\tshufps $0x93, " block ", " block "\n\t"
#define KORV_ROTATE_UP_JOIN(lower, upper) "movss " lower ", " upper "\n\t"

#define KORV_ROTATE_UP_PASSES(store)                                     \
  KORV_REALIGN_PASSES(KORV_PLACE_LINE_LOOP,                              \
                      KORV_ROTATED_LOAD("16(%[s],%[o])", "%[q1]")        \
                      KORV_ROTATED_LOAD("32(%[s],%[o])", "%[q2]")        \
                      "movaps %[q2], %[t]\n\t"                           \
                      KORV_ROTATE_UP_JOIN("%[q1]", "%[q2]")              \
                      KORV_ROTATE_UP_JOIN("%[p]", "%[q1]")               \
                      store " %[q1], (%[d],%[o])\n\t"                    \
                      store " %[q2], 16(%[d],%[o])\n\t"                  \
                      "movaps %[t], %[p]\n\t")

template <bool kStreaming>
struct RotateUpStep : FloatBlocks<kStreaming> {
  using Block = __m128;
  static constexpr int kMisalignment = 12;
  KORV_BLOCK_STEP static Block Load(const uint8_t* at) {
    Block block;
    asm(KORV_ROTATED_LOAD("%[at]", "%[block]")
        : [block] "=x"(block)
        : [at] "m"(*reinterpret_cast<const __m128*>(at)));
    return block;
  }
  KORV_BLOCK_STEP static void Passes(const uint8_t* sourceEnd, uint8_t* destinationEnd,
                                     int64_t offset, Block& carried) {
    KORV_PASS_OPERANDS(Block);
    if constexpr (kStreaming) {
      KORV_ROTATE_UP_PASSES("movntps");
    } else {
      KORV_ROTATE_UP_PASSES("movaps");
    }
    carried = p;
  }
  KORV_BLOCK_STEP static Block Join(Block lower, Block upper) {
    asm(KORV_ROTATE_UP_JOIN("%[lower]", "%[upper]") : [upper] "+x"(upper) : [lower] "x"(lower));
    return upper;
  }
};

#undef KORV_PASS_OPERANDS
#undef KORV_PASS_OUTPUTS
#undef KORV_PASS_INPUTS
#undef KORV_REALIGN_PASSES
#undef KORV_BYTE_ALIGN_JOIN
#undef KORV_BYTE_ALIGN_PASSES
#undef KORV_BYTE_SHIFT_JOIN
#undef KORV_BYTE_SHIFT_PASSES
#undef KORV_ROTATE_DOWN_JOIN
#undef KORV_SWAP_HALVES_JOIN
#undef KORV_ELEMENT_MOVE_PASSES
#undef KORV_ROTATED_LOAD
#undef KORV_ROTATE_UP_JOIN
#undef KORV_ROTATE_UP_PASSES
