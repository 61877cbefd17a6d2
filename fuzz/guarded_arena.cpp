/*
 * Reserves the usable pages and both guard pages as one inaccessible mapping, then opens only the
 * middle to reads and writes.
 */
#include "fuzz/guarded_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

GuardedArena MapGuardedArena(size_t usableBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  const size_t usable = (usableBytes + page - 1) / page * page;
  void* mapping = mmap(nullptr, usable + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::perror("mmap");
    std::abort();
  }
  uint8_t* const begin = static_cast<uint8_t*>(mapping) + page;
  if (mprotect(begin, usable, PROT_READ | PROT_WRITE) != 0) {
    std::perror("mprotect");
    std::abort();
  }
  return {begin, begin + usable};
}
