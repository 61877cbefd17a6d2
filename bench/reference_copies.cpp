#include "bench/reference_copies.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr uint64_t kBlock = 32;
constexpr uint64_t kPass = 4 * kBlock;

// Below 32 bytes: two overlapping pieces of the largest power of two that
// fits, so every count is two loads and two stores at most.
void CopyBelow32(uint8_t* d, const uint8_t* s, uint64_t n) {
  if (n >= 16) {
    uint8_t head[16], tail[16];
    std::memcpy(head, s, 16);
    std::memcpy(tail, s + n - 16, 16);
    std::memcpy(d, head, 16);
    std::memcpy(d + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    // 1..3 bytes: first, middle and last (some of them the same byte).
    const uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
  }
}

__attribute__((target("avx"))) inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx"))) inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx"))) inline void Stream(uint8_t* p, __m256i v) {
  _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
}

// 32..128 bytes: up to four blocks, the upper ones addressed from the end so
// they overlap the lower ones instead of running past the count.
__attribute__((target("avx"))) void Copy32To128(uint8_t* d, const uint8_t* s, uint64_t n) {
  if (n <= 2 * kBlock) {
    const __m256i a = Load(s), b = Load(s + n - kBlock);
    Store(d, a);
    Store(d + n - kBlock, b);
    return;
  }
  const __m256i a = Load(s), b = Load(s + kBlock);
  const __m256i c = Load(s + n - 2 * kBlock), e = Load(s + n - kBlock);
  Store(d, a);
  Store(d + kBlock, b);
  Store(d + n - 2 * kBlock, c);
  Store(d + n - kBlock, e);
}

// Counts above 128: the first block unaligned, then passes of four blocks to
// a 32-aligned destination, then the last 128 bytes addressed from the end.
// Source and destination do not overlap, so bytes written twice by the
// overlapping pieces get the same value both times; that also makes the
// order of a streaming store and a later ordinary store to the same bytes
// irrelevant.
template <bool kStreaming>
__attribute__((target("avx"))) void CopyAbove128(uint8_t* d, const uint8_t* s, uint64_t n) {
  Store(d, Load(s));
  const uint64_t skip = kBlock - (reinterpret_cast<uintptr_t>(d) & (kBlock - 1));
  uint8_t* to = d + skip;
  const uint8_t* from = s + skip;
  uint8_t* const passesEnd = d + n - kPass;
  // At this point: `to` is 32-aligned and at most 32 bytes past d.
  while (to < passesEnd) {
    const __m256i a = Load(from), b = Load(from + kBlock);
    const __m256i c = Load(from + 2 * kBlock), e = Load(from + 3 * kBlock);
    if constexpr (kStreaming) {
      Stream(to, a);
      Stream(to + kBlock, b);
      Stream(to + 2 * kBlock, c);
      Stream(to + 3 * kBlock, e);
    } else {
      Store(to, a);
      Store(to + kBlock, b);
      Store(to + 2 * kBlock, c);
      Store(to + 3 * kBlock, e);
    }
    to += kPass;
    from += kPass;
  }
  const uint8_t* const lastPass = s + n - kPass;
  const __m256i a = Load(lastPass), b = Load(lastPass + kBlock);
  const __m256i c = Load(lastPass + 2 * kBlock), e = Load(lastPass + 3 * kBlock);
  Store(passesEnd, a);
  Store(passesEnd + kBlock, b);
  Store(passesEnd + 2 * kBlock, c);
  Store(passesEnd + 3 * kBlock, e);
  if constexpr (kStreaming) _mm_sfence();
}

template <bool kStreaming>
__attribute__((target("avx"))) void* Copy256(void* destination, const void* source,
                                             uint64_t count) {
  uint8_t* const d = static_cast<uint8_t*>(destination);
  const uint8_t* const s = static_cast<const uint8_t*>(source);
  if (count < kBlock) {
    CopyBelow32(d, s, count);
  } else if (count <= kPass) {
    Copy32To128(d, s, count);
  } else {
    CopyAbove128<kStreaming>(d, s, count);
  }
  return destination;
}

}  // namespace

void* CopyRepMovsb(void* destination, const void* source, uint64_t count) {
  void* d = destination;
  const void* s = source;
  asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return destination;
}

__attribute__((target("avx"))) void* CopyUnrolled256(void* destination, const void* source,
                                                     uint64_t count) {
  return Copy256<false>(destination, source, count);
}

__attribute__((target("avx"))) void* CopyStream256(void* destination, const void* source,
                                                   uint64_t count) {
  return Copy256<true>(destination, source, count);
}
