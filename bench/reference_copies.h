#pragma once
// Reference copies: what this machine's best straightforward copies reach,
// to measure memcpy and FastCopy against. They live here only and are never
// part of FastCopy or the program.

#include <cstdint>

// One rep movsb for the whole count; any processor.
void* CopyRepMovsb(void* destination, const void* source, uint64_t count);

// 256-bit loads and stores, four blocks per pass, the four loads of a pass
// issued before its four stores. Any count and alignment; needs AVX.
void* CopyUnrolled256(void* destination, const void* source, uint64_t count);

// CopyUnrolled256 with non-temporal stores for the 32-aligned blocks of the
// destination, and an SFENCE before it returns. Needs AVX.
void* CopyStream256(void* destination, const void* source, uint64_t count);
