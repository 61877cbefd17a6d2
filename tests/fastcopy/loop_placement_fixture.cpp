// Copy loops at known places, for the test of check_loop_placement.py: one
// that obeys both rules, one that breaks each rule in its own way, and a
// routine that saves a register and calls. Each
// is a 16-byte or 24-byte block-copy loop like those of the fast copy; the
// padding in front puts it where its name says. Never called.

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
        .text
)");
