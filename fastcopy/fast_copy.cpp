// FastCopy, the routine pointer it forwards through, and the one-time choice
// of the variant that the pointer holds.

#include "fastcopy/fast_copy.h"

#include "cpu/cpu_info.h"
#include "cpu/cpuid_source.h"
#include "fastcopy/copy_variants.h"

CopyRoutine FastCopyRoutine = SelectCopyRoutine;

namespace {

constexpr uint32_t kLeaf1EcxSsse3 = 1u << 9;

}  // namespace

// After the first call this is the whole cost of FastCopy: one indirect jump.
void* FastCopy(void* destination, const void* source, uint64_t count) {
  return FastCopyRoutine(destination, source, count);
}

// Each question is asked only when the one before it said yes, so a
// processor without SSSE3 never has its copy hints asked. No AVX test of its
// own: PreferWideStores answers 0 unless the OS has enabled the 256-bit state.
void* SelectCopyRoutine(void* destination, const void* source, uint64_t count) {
  // The variants read the threshold without testing it, so it is set first.
  CopyCacheLimit();
  CopyRoutine chosen = CopyRealignSse2;
  if ((ReadCpuid(1).ecx & kLeaf1EcxSsse3) != 0) {
    chosen = CopyRealignSsse3;
    if (PreferUnalignedCopy() != 0) {
      chosen = CopyUnaligned128;
      if (PreferWideStores() != 0) chosen = CopyUnaligned256;
    }
  }
  FastCopyRoutine = chosen;
  return chosen(destination, source, count);
}

void ResetFastCopySelection() {
  FastCopyRoutine = SelectCopyRoutine;
  CopyCacheLimitValue = 0;
}
