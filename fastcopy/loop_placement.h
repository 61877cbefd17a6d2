#pragma once
// Where the copy loops start. Each loop is one asm statement that places
// itself, so its position no longer depends on the code around it or on
// the order in which the linker lays out the objects: the assembler raises
// the alignment of the section to the largest one asked for here, and the
// linker keeps it.
//
// Two things are kept for every loop:
//   - it touches no more 64-byte lines than its length needs; a loop that
//     straddles one more line costs about half a cycle more per pass on the
//     cores measured (1.3-1.5 against 2.0-2.2 cycles per 32-byte block);
//   - its closing jump, together with the add or sub fused with it, neither
//     crosses nor ends on a 32-byte boundary: cores with the jump-erratum
//     microcode fetch such a jump from the legacy decoders on every pass.
// tests/fastcopy/check_loop_placement.py reads the built code and checks
// both for every loop.
//
// The padding before a loop is executed once per copy, so the smallest
// alignment that gives the loop its place is used.

// Loops of at most 31 bytes: from a 32-byte boundary the loop and its
// closing jump end before the next one.
#define KORV_PLACE_SHORT_LOOP ".p2align 5\n\t"

// Loops of 38 to 63 bytes: from a 64-byte boundary the loop fits the line
// and its closing add-and-jump (6 bytes) lies wholly in the upper half.
#define KORV_PLACE_LINE_LOOP ".p2align 6\n\t"

// The 65-byte byte-shift loop needs two lines whatever its start. Five bytes
// past a 32-byte boundary it ends 70 (or 102) bytes past a 64-byte one, so
// its closing add-and-jump lies at 64..69 (96..101), inside one 32-byte half.
// The five bytes are one NOP written as an instruction, with a displacement
// of 1 so that no assembler shortens it to four bytes: after data such as
// .byte, GNU as stops placing the branches that follow (see CMakeLists.txt).
#define KORV_PLACE_65_BYTE_LOOP ".p2align 5\n\tnopl 1(%%rax,%%rax,1)\n\t"
