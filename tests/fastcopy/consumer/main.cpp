// Copies through the installed FastCopy and checks the bytes; exit 0 when right.

#include <cstdio>
#include <cstring>

#include "fastcopy/fast_copy.h"

int main() {
  static unsigned char source[5000];
  static unsigned char destination[5000];
  // Neighbouring bytes differ and the pattern repeats only after 256, so a copy shifted by a few
  // bytes is noticed.
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<unsigned char>(i * 31 + 7);
  const size_t counts[] = {0, 1, 17, 63, 64, 100, 1000, 4093};
  for (size_t count : counts) {
    std::memset(destination, 0, sizeof destination);
    // Offsets 3 and 5 keep source and destination differently aligned. The byte after the copy
    // must still be 0, which catches a write past the end.
    if (FastCopy(destination + 3, source + 5, count) != destination + 3 ||
        std::memcmp(destination + 3, source + 5, count) != 0 || destination[3 + count] != 0) {
      std::printf(" FastCopy of %zu bytes went wrong\n", count);
      return 1;
    }
  }
  std::printf(" FastCopy works from the installed package\n");
  return 0;
}
