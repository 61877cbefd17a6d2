// Why a copy routine cannot run on this processor, or null when it can: the
// reasons the lab's programs give for a routine they skip.
#ifndef KORV_BENCH_ROUTINE_AVAILABILITY_H
#define KORV_BENCH_ROUTINE_AVAILABILITY_H

// __builtin_cpu_supports("avx") is true only when the OS has enabled the
// 256-bit register state (OSXSAVE and XCR0 bits 1 and 2), not merely when
// CPUID lists AVX.
inline const char* Ssse3Missing() {
  return __builtin_cpu_supports("ssse3") ? nullptr : "this processor has no SSSE3";
}
inline const char* AvxMissing() {
  return __builtin_cpu_supports("avx")
             ? nullptr
             : "AVX is not usable here (no AVX, or the OS has not enabled the 256-bit state)";
}

#endif  // KORV_BENCH_ROUTINE_AVAILABILITY_H
