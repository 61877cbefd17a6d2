// Copy loops and branches at known places, for the test of
// check_loop_placement.py: one loop that obeys both rules, one that breaks
// each rule in its own way, and a routine that saves a register and calls;
// then, in a section of their own, one branch of each kind placed wrong,
// two placed right that a careless check would flag, and an out-of-line
// block that jumps back. Each loop is a 16-byte or 24-byte block-copy loop
// like those of the fast copy; the padding in front puts a loop or branch
// where its name says. Never called.

asm(R"(
        .text
        .p2align 6
        .globl FixtureWellPlacedLoop
        .type FixtureWellPlacedLoop, @function
FixtureWellPlacedLoop:                  # 0: loop at 0..16 of a 64-byte line
1:      vmovups (%rsi,%rcx), %ymm0
        vmovaps %ymm0, (%rdi,%rcx)
        add $32, %rcx
        jnz 1b
        vzeroupper
        ret
        .size FixtureWellPlacedLoop, .-FixtureWellPlacedLoop

        .p2align 6
        .globl FixtureLineCrossingLoop
        .type FixtureLineCrossingLoop, @function
FixtureLineCrossingLoop:                # 64: loop at 120..136, across a line
        .fill 56, 1, 0x90
1:      vmovups (%rsi,%rcx), %ymm0
        vmovaps %ymm0, (%rdi,%rcx)
        add $32, %rcx
        jnz 1b
        vzeroupper
        ret
        .size FixtureLineCrossingLoop, .-FixtureLineCrossingLoop

        .p2align 6
        .globl FixtureJumpEndingOnBoundaryLoop
        .type FixtureJumpEndingOnBoundaryLoop, @function
FixtureJumpEndingOnBoundaryLoop:        # 192: loop at 208..224
        .fill 16, 1, 0x90
1:      vmovups (%rsi,%rcx), %ymm0
        vmovaps %ymm0, (%rdi,%rcx)
        add $32, %rcx
        jnz 1b
        vzeroupper
        ret
        .size FixtureJumpEndingOnBoundaryLoop, .-FixtureJumpEndingOnBoundaryLoop

        .p2align 6
        .globl FixtureFusedPairCrossingLoop
        .type FixtureFusedPairCrossingLoop, @function
FixtureFusedPairCrossingLoop:           # 256: loop at 274..290, add at 284..288
        .fill 18, 1, 0x90               # and jnz at 288..290: only the fused
1:      vmovups (%rsi,%rcx), %ymm0      # pair crosses 288
        vmovaps %ymm0, (%rdi,%rcx)
        add $32, %rcx
        jnz 1b
        vzeroupper
        ret
        .size FixtureFusedPairCrossingLoop, .-FixtureFusedPairCrossingLoop

        .p2align 6
        .globl FixtureSavingRoutine
        .type FixtureSavingRoutine, @function
FixtureSavingRoutine:                   # 320: a register save and a call
        push %rbx
        call FixtureWellPlacedLoop
        pop %rbx
        ret
        .size FixtureSavingRoutine, .-FixtureSavingRoutine

        # Aligned to 16 only: at 0 and 16 past a line the loop fits, at 48
        # it straddles two; the link decides.
        .section .text.fixture_unpinned, "ax", @progbits
        .p2align 4
        .globl FixtureUnpinnedLoop
        .type FixtureUnpinnedLoop, @function
FixtureUnpinnedLoop:
1:      movups (%rsi,%rcx), %xmm0
        movups 16(%rsi,%rcx), %xmm1
        movaps %xmm0, (%rdi,%rcx)
        movaps %xmm1, 16(%rdi,%rcx)
        add $32, %rcx
        jnz 1b
        ret
        .size FixtureUnpinnedLoop, .-FixtureUnpinnedLoop

        .section .text.fixture_branches, "ax", @progbits
        .p2align 6
        .globl FixturePlainJump
        .type FixturePlainJump, @function
FixturePlainJump:                       # 0: a 2-byte jmp at 31..33
        .fill 31, 1, 0x90
        jmp 2f
2:      ret
        .size FixturePlainJump, .-FixturePlainJump

        .p2align 6
        .globl FixtureFusedPair
        .type FixtureFusedPair, @function
FixtureFusedPair:                       # 64: test at 93..96, je at 96..98:
        .fill 29, 1, 0x90               # only the pair crosses 96
        test %rdx, %rdx
        je 2f
2:      ret
        .size FixtureFusedPair, .-FixtureFusedPair

        .p2align 6
        .globl FixtureRipComparePair
        .type FixtureRipComparePair, @function
FixtureRipComparePair:                  # 128: cmp at 154..161, jb at 161..163
        .fill 26, 1, 0x90
        cmp %rax, FixtureLimit(%rip)
        jb 2f
2:      ret
        .size FixtureRipComparePair, .-FixtureRipComparePair

        .p2align 6
        .globl FixtureImmediateCompare
        .type FixtureImmediateCompare, @function
FixtureImmediateCompare:                # 192: an immediate and memory do not
        .fill 26, 1, 0x90               # fuse: the jb at 226..228 stands alone
        cmpq $0, FixtureLimit(%rip)
        jb 2f
2:      ret
        .size FixtureImmediateCompare, .-FixtureImmediateCompare

        .p2align 6
        .globl FixtureReturnOnBoundary
        .type FixtureReturnOnBoundary, @function
FixtureReturnOnBoundary:                # 256: ret at 287..288
        .fill 31, 1, 0x90
        ret
        .size FixtureReturnOnBoundary, .-FixtureReturnOnBoundary

        .p2align 6
        .globl FixtureSplitPair
        .type FixtureSplitPair, @function
FixtureSplitPair:                       # 320: padding between cmp and jb
        cmp %rax, %rcx
        nopl (%rax)
        jb 2f
2:      ret
        .size FixtureSplitPair, .-FixtureSplitPair

        .p2align 6
        .globl FixtureOutOfLineBlock
        .type FixtureOutOfLineBlock, @function
FixtureOutOfLineBlock:                  # 384: a rare block after the return
        test %rdx, %rdx                 # that jumps back: no loop
        jnz 3f
1:      mov %rdi, %rax
        ret
3:      add $1, %rdx
        jnz 1b
        ret
        .size FixtureOutOfLineBlock, .-FixtureOutOfLineBlock

        .data
FixtureLimit:
        .quad 0
        .text
)");
