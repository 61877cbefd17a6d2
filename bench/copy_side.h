#pragma once
// One side of a paired run: a module (a shared object loaded with dlopen)
// made of one source tree's copy library, its korv_fastcopy and korv_cpu
// archives, and bench/copy_side_shim.cpp of this tree. Two modules, built
// from two trees (or two copies of one module file), live side by side in
// one process: each keeps its own first-call selection and threshold, and a
// version script keeps every symbol but the entry point local, so that
// neither side's internal calls can bind to the other's, to the program's,
// or to the drop-in memcpy's (which a module never contains).
//
// The entry point is plain C, so that it does not depend on how either
// tree declares its routines:
//
//   const struct KorvCopySide* KorvCopySideTable(void);

#include <stdint.h>

#define KORV_COPY_SIDE_ENTRY "KorvCopySideTable"
// Raised whenever struct KorvCopySide changes shape.
#define KORV_COPY_SIDE_VERSION 1
#define KORV_COPY_SIDE_VARIANTS 4

typedef void* (*KorvCopyRoutine)(void* destination, const void* source, uint64_t count);

struct KorvCopySide {
  uint32_t version;  // KORV_COPY_SIDE_VERSION
  uint32_t variantCount;  // KORV_COPY_SIDE_VARIANTS
  KorvCopyRoutine fastCopy;
  // CopyRealignSse2, CopyRealignSsse3, CopyUnaligned128, CopyUnaligned256.
  KorvCopyRoutine variants[KORV_COPY_SIDE_VARIANTS];
  const char* variantNames[KORV_COPY_SIDE_VARIANTS];
  // The variant that this side's FastCopy forwards to: "SelectCopyRoutine"
  // until its first call, a name of variantNames after it, "unknown" when
  // its routine pointer holds anything else.
  const char* (*selectedVariant)(void);
};

#ifdef __cplusplus
extern "C" {
#endif
typedef const struct KorvCopySide* (*KorvCopySideEntry)(void);
const struct KorvCopySide* KorvCopySideTable(void);
#ifdef __cplusplus
}
#endif
