// A program built as Debian builds its packages (-O2 -D_FORTIFY_SOURCE=2),
// so that its copy into a buffer of known size goes through __memcpy_chk.
//
//   fortified_copy_probe COUNT   copies COUNT bytes into a 64-byte buffer and
//                                prints the object that provides memcpy and
//                                __memcpy_chk, then the copied bytes' sum
//
// Under libkorvastelino-memcpy.so both names come from it, and a COUNT
// above 64 ends the process in __memcpy_chk's check.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __memcpy_chk(void*, const void*, size_t, size_t) noexcept;

namespace {

const char* Provider(void* function) {
  Dl_info info;
  if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) return "?";
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash != nullptr ? slash + 1 : info.dli_fname;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fortified_copy_probe COUNT\n");
    return 2;
  }
  const size_t count = std::strtoul(argv[1], nullptr, 10);
  static char source[4096];
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<char>(i % 101);
  char destination[64] = {};
  // The compiler knows the destination's 64 bytes but not the count: this
  // is a call of __memcpy_chk with a destination size of 64.
  std::memcpy(destination, source, count < sizeof source ? count : sizeof source);
  int sum = 0;
  for (const char byte : destination) sum += byte;
  std::printf("memcpy %s\n__memcpy_chk %s\nsum %d\n",
              Provider(reinterpret_cast<void*>(&memcpy)),
              Provider(reinterpret_cast<void*>(&__memcpy_chk)), sum);
  return 0;
}
