#pragma once
// The buffer behind CpuNameString, private to processor identification.

#include <cstddef>

inline constexpr size_t kCpuNameBufferSize = 80;

// All zero at program start. Holds the 48-byte brand string (byte 48 is never
// written, so it stays 0) or the fallback text of at most 36 bytes.
extern char CpuNameBuffer[kCpuNameBufferSize];
