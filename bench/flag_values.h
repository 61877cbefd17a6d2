#pragma once
// The --name=value flags of the lab's programs that Google Benchmark does
// not parse.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The value after flag when argument starts with it, else null.
inline const char* FlagValue(const char* argument, const char* flag) {
  const size_t length = std::strlen(flag);
  return std::strncmp(argument, flag, length) == 0 ? argument + length : nullptr;
}

// False unless text is a whole decimal count that fits in 64 bits.
inline bool FlagCount(const char* text, uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  return *end == '\0' && errno == 0;
}
