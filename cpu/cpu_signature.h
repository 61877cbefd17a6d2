#pragma once
// Family and model from the signature in CPUID leaf 1 EAX.
// Shared by IdentifyCpu and the fallback processor name, which
// must compute both by the same rules.

#include <cstdint>

// Base family (bits 11..8) plus extended family (bits 27..20), added whatever
// the base family is; 0 to 270.
inline uint32_t FamilyFromSignature(uint32_t eax) { return ((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF); }

// Base model (bits 7..4) in bits 3..0, extended model (bits 19..16) in bits
// 7..4, merged whatever the family is; 0 to 255.
inline uint32_t ModelFromSignature(uint32_t eax) { return ((eax >> 4) & 0xF) | ((eax >> 12) & 0xF0); }
