/*
 * Reserves the whole range without access and then opens the middle, so the first and last page
 * stay as guards.
 */
#include "tests/support/guarded_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

size_t GuardedPages::PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

GuardedPages::GuardedPages(size_t bytes) {
  const size_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192 and the mapping 16384.
  const size_t usable = (bytes + page - 1) / page * page;
  mappingSize_ = usable + 2 * page;
  void* map = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    perror("mmap");
    std::abort();
  }
  mapping_ = static_cast<uint8_t*>(map);
  begin_ = mapping_ + page;
  end_ = begin_ + usable;
  // Zero bytes leave two adjoining guard pages and nothing to open.
  if (usable != 0 && mprotect(begin_, usable, PROT_READ | PROT_WRITE) != 0) {
    perror("mprotect");
    std::abort();
  }
}

GuardedPages::~GuardedPages() { munmap(mapping_, mappingSize_); }

void GuardedPages::SetReadOnly(bool readOnly) {
  if (size() != 0 && mprotect(begin_, size(), readOnly ? PROT_READ : PROT_READ | PROT_WRITE) != 0) {
    perror("mprotect");
    std::abort();
  }
}
