// memcpy and __memcpy_chk for LD_PRELOAD (libkorvastelino-memcpy.so):
// FastCopy under the C library's names, plus what callers of memcpy may
// rely on and FastCopy leaves out. memmove stays the C library's: FastCopy
// does not copy a destination above an overlapping source.
//
// No standard header comes in here: <string.h> declares memcpy with
// attributes of its own, and nothing on these paths may call memcpy,
// allocate or take a lock (the selection inside the first call reads CPUID
// and fixed tables only; tests check the built library for calls).

#include <cstddef>

#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"

extern "C" {
[[noreturn]] void __chk_fail();
void* memcpy(void* destination, const void* source, size_t count) noexcept;
void* __memcpy_chk(void* destination, const void* source, size_t count,
                   size_t destinationSize) noexcept;
}

namespace {

// A variant writes a main part above CopyCacheLimitValue with non-temporal
// stores and no fence. A caller of memcpy may hand the bytes to another
// thread with a plain release store, which does not order weakly ordered
// stores, so every count that could have streamed is fenced here. The
// count bounds the main part from above, and the limit is read after the
// copy: the first call sets it.
// Inlined in every build, so that the fence sits in the exported routines.
__attribute__((always_inline)) inline void* CopyThenFence(void* destination, const void* source,
                                                          size_t count) {
  void* result = FastCopy(destination, source, count);
  if (count > CopyCacheLimitValue) asm volatile("sfence" ::: "memory");
  return result;
}

}  // namespace

extern "C" void* memcpy(void* destination, const void* source, size_t count) noexcept {
  return CopyThenFence(destination, source, count);
}

// What _FORTIFY_SOURCE calls when the compiler knows the destination's size;
// a count beyond it ends the process as the C library's own check does.
extern "C" void* __memcpy_chk(void* destination, const void* source, size_t count,
                              size_t destinationSize) noexcept {
  if (count > destinationSize) __chk_fail();
  return CopyThenFence(destination, source, count);
}
