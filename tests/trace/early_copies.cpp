// A library whose constructor copies before the trace library's constructor
// has run: the loader initialises a program's own libraries first.
#include <cstring>

namespace {

void* (*volatile copyRoutine)(void*, const void*, size_t) = memcpy;
unsigned char from[2999], to[2999];

__attribute__((constructor)) void CopyAtLoad() { copyRoutine(to, from, sizeof to); }

}  // namespace

unsigned char EarlyCopiedByte() { return to[0]; }
