#pragma once
// The moves that every copy piece and every pass of a copy loop is made of,
// as asm text: the load and store of each size written once, in the
// addressing forms the pieces use. Macros, because g++ 12 and clang 14 take
// asm text only as a literal, never built from a template parameter.
//
// The statements that use them name their operands: %[s] and %[d] the source
// and destination, %[o] an offset from both, %[w] and %[v] general-purpose
// scratch registers. Each piece reads all its bytes before it writes any.

// Addressed from both ends of a range with the offset %[o], `disp` bytes on.
#define KORV_SOURCE_AT(disp) disp "(%[s],%[o])"
#define KORV_DESTINATION_AT(disp) disp "(%[d],%[o])"

// 1, 2, 4 and 8 bytes through %[w]. The byte and the word are loaded with
// zero extension into the 32-bit register, so no partial register is written.
#define KORV_MOVE_1(from, to) "movzbl " from ", %k[w]\n\tmovb %b[w], " to "\n\t"
#define KORV_MOVE_2(from, to) "movzwl " from ", %k[w]\n\tmovw %w[w], " to "\n\t"
#define KORV_MOVE_4(from, to) "movl " from ", %k[w]\n\tmovl %k[w], " to "\n\t"
#define KORV_MOVE_8(from, to) "movq " from ", %q[w]\n\tmovq %q[w], " to "\n\t"

// One vector register's worth, `load` into `reg` and `store` out of it.
#define KORV_VECTOR_MOVE(load, store, reg, from, to) \
  load " " from ", " reg "\n\t" store " " reg ", " to "\n\t"

// The two addressing forms of the pieces:
//   at the offset from the ends, which the caller then steps by the size;
#define KORV_WORD_AT_OFFSET(size) KORV_MOVE_##size(KORV_SOURCE_AT(""), KORV_DESTINATION_AT(""))
#define KORV_STEP_OFFSET(size) "add $" #size ", %[o]\n\t"
//   at both addresses, which then advance past the piece.
#define KORV_WORD_ADVANCING(size) KORV_MOVE_##size("(%[s])", "(%[d])") KORV_ADVANCE(size)
#define KORV_ADVANCE(size) "add $" #size ", %[s]\n\tadd $" #size ", %[d]\n\t"

// 16 bytes at the offset through %[w] and %[v], `disp` and `disp` + 8 on.
#define KORV_WORD_PAIR_AT_OFFSET(disp, dispPlus8)                                        \
  "movq " KORV_SOURCE_AT(disp) ", %q[w]\n\tmovq " KORV_SOURCE_AT(dispPlus8) ", %q[v]\n\t" \
  "movq %q[w], " KORV_DESTINATION_AT(disp) "\n\tmovq %q[v], " KORV_DESTINATION_AT(dispPlus8) "\n\t"

// 32 bytes at the offset through %xmm0 and %xmm1: both halves loaded, the
// lower first, before either is stored.
#define KORV_XMM_PAIR_AT_OFFSET(load, store)                                               \
  load " " KORV_SOURCE_AT("") ", %%xmm0\n\t" load " " KORV_SOURCE_AT("16") ", %%xmm1\n\t" \
  store " %%xmm0, " KORV_DESTINATION_AT("") "\n\t" store " %%xmm1, " KORV_DESTINATION_AT("16") "\n\t"

// The passes of a loop over the main part, 32 bytes each, addressed from its
// ends: the offset counts up from -n to 0, and the flags of that add end the
// loop. The label names the pass so that a loop inlined more than once gets
// one of its own each time.
#define KORV_PASS_START ".Lpass_%=:\n\t"
#define KORV_NEXT_PASS KORV_STEP_OFFSET(32) "jnz .Lpass_%=\n\t"
