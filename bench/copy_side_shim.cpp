// The shim of a copy side module (bench/copy_side.h). It is compiled in this
// tree and linked with another tree's archives, so it names the library's
// routines itself, as the library's interface has them (FastCopy, the four
// variants, SelectCopyRoutine and the FastCopyRoutine pointer), rather than
// through that tree's headers: a revision whose archives lack one of them
// fails to link, with the missing name in the linker's message.

#include "bench/copy_side.h"

#include <cstdint>

using Routine = void* (*)(void* destination, const void* source, uint64_t count);

void* FastCopy(void* destination, const void* source, uint64_t count);
void* SelectCopyRoutine(void* destination, const void* source, uint64_t count);
void* CopyRealignSse2(void* destination, const void* source, uint64_t count);
void* CopyRealignSsse3(void* destination, const void* source, uint64_t count);
void* CopyUnaligned128(void* destination, const void* source, uint64_t count);
void* CopyUnaligned256(void* destination, const void* source, uint64_t count);
extern __attribute__((visibility("hidden"))) Routine FastCopyRoutine;

namespace {

const KorvCopySide kSide = {
    KORV_COPY_SIDE_VERSION,
    KORV_COPY_SIDE_VARIANTS,
    FastCopy,
    {CopyRealignSse2, CopyRealignSsse3, CopyUnaligned128, CopyUnaligned256},
    {"CopyRealignSse2", "CopyRealignSsse3", "CopyUnaligned128", "CopyUnaligned256"},
    [] {
      const Routine chosen = FastCopyRoutine;
      if (chosen == SelectCopyRoutine) return "SelectCopyRoutine";
      for (uint32_t i = 0; i < KORV_COPY_SIDE_VARIANTS; ++i)
        if (chosen == kSide.variants[i]) return kSide.variantNames[i];
      return "unknown";
    },
};

}  // namespace

extern "C" const KorvCopySide* KorvCopySideTable() { return &kSide; }
