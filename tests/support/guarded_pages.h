#pragma once
// Memory with an inaccessible (PROT_NONE) page on each side, so that a copy
// that reads or writes one byte outside its range faults at once.

#include <cstddef>
#include <cstdint>

class GuardedPages {
 public:
  // At least `bytes` usable bytes, rounded up to whole pages.
  explicit GuardedPages(size_t bytes);
  ~GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  uint8_t* begin() const { return begin_; }  // right after the lower guard page
  uint8_t* end() const { return end_; }      // right before the upper guard page
  size_t size() const { return static_cast<size_t>(end_ - begin_); }

  // A range of `count` bytes that ends exactly at the upper guard page.
  uint8_t* AtTop(size_t count) const { return end_ - count; }

  // Makes the usable pages read-only (or writable again).
  void SetReadOnly(bool readOnly);

  static size_t PageSize();

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
};
