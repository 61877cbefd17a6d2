// CopyTailBytes: the last 0..15 bytes of every realigning block routine.

#include "fastcopy/copy_variants.h"

// Reads the true source, not an aligned block, so no byte outside the source
// range is touched here. Both addresses point at the end of the bytes and one
// negative offset walks up to 0; the piece of 2^i bytes is copied exactly when
// bit i of the count is set, largest first, all through general-purpose
// registers. An 8-byte piece that ends the copy ends it at once.
//
// Each compare and its jump is an asm goto, so that the compare stays the
// offset against -8, -4, -2 and -1; the pieces are laid out after the
// return and jump back. A count of 0, the tail of every main part that is a
// multiple of 32 bytes, then runs four compares that fall through and the
// return, with no branch taken.
void* CopyTailBytes(uint8_t* destination, const uint8_t* source, uint64_t count,
                    void* callerDestination) {
  uint8_t* const d = destination + count;
  const uint8_t* const s = source + count;
  int64_t offset = -static_cast<int64_t>(count);
  uint64_t word;
  asm goto("cmp $-8, %q0\n\tjle %l[eight]" : : "r"(offset) : "cc" : eight);
afterEight:
  asm goto("cmp $-4, %q0\n\tjle %l[four]" : : "r"(offset) : "cc" : four);
afterFour:
  asm goto("cmp $-2, %q0\n\tjle %l[two]" : : "r"(offset) : "cc" : two);
afterTwo:
  asm goto("cmp $-1, %q0\n\tjle %l[one]" : : "r"(offset) : "cc" : one);
  return callerDestination;
eight: [[unlikely]] {
  asm goto("movq (%[s],%[o]), %q[w]\n\t"
           "movq %q[w], (%[d],%[o])\n\t"
           "add $8, %[o]\n\t"
           "jz %l[done]"
           : [o] "+r"(offset), [w] "=&r"(word)
           : [s] "r"(s), [d] "r"(d)
           : "memory", "cc"
           : done);
  goto afterEight;
}
four: [[unlikely]] {
  asm volatile("movl (%[s],%[o]), %k[w]\n\t"
               "movl %k[w], (%[d],%[o])\n\t"
               "add $4, %[o]"
               : [o] "+r"(offset), [w] "=&r"(word)
               : [s] "r"(s), [d] "r"(d)
               : "memory", "cc");
  goto afterFour;
}
two: [[unlikely]] {
  asm volatile("movzwl (%[s],%[o]), %k[w]\n\t"
               "movw %w[w], (%[d],%[o])\n\t"
               "add $2, %[o]"
               : [o] "+r"(offset), [w] "=&r"(word)
               : [s] "r"(s), [d] "r"(d)
               : "memory", "cc");
  goto afterTwo;
}
one: [[unlikely]] {
  asm volatile("movzbl (%[s],%[o]), %k[w]\n\t"
               "movb %b[w], (%[d],%[o])"
               : [w] "=&r"(word)
               : [s] "r"(s), [d] "r"(d), [o] "r"(offset)
               : "memory");
}
done:
  return callerDestination;
}
