#pragma once
// The cached feature level, private to processor identification.

#include <cstdint>

// -1 at program start; a negative value means "not computed yet". Only
// CpuFeatureLevel reads or writes it (and ResetCpuInfoState, for tests).
extern int32_t CachedFeatureLevel;
