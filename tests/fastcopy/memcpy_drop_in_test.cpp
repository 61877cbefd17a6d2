// libkorvastelino-memcpy.so's memcpy and __memcpy_chk, reached through
// dlopen as a preloading would reach them, against guard pages and canaries
// on both store paths, and __memcpy_chk's check of the destination's size.

#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/canary_check.h"
#include "tests/support/guarded_pages.h"

namespace {

using MemcpyFunction = void* (*)(void*, const void*, size_t);
using MemcpyChkFunction = void* (*)(void*, const void*, size_t, size_t);

constexpr uint8_t kCanary = 0xA7;
constexpr uint64_t kCanaryBytes = 64;
constexpr uint64_t kAlignments = 32;
constexpr uint64_t kSweptCounts = 300;
const uint64_t kLargerCounts[] = {511, 512, 513, 4095, 4096, 4097, 4159, 65536, 65567};
constexpr uint64_t kLargestCount = 65567;
// Above the threshold each copy moves the whole limit; beyond this the
// buffers would crowd a small host.
constexpr uint64_t kLargestLimitTried = uint64_t{512} << 20;

struct DropIn {
  void* handle = nullptr;
  MemcpyFunction copy = nullptr;
  MemcpyChkFunction checkedCopy = nullptr;
};

const DropIn& Library() {
  static const DropIn library = [] {
    DropIn d;
    d.handle = dlopen(KORV_MEMCPY_DROP_IN, RTLD_NOW | RTLD_LOCAL);
    if (d.handle == nullptr) return d;
    d.copy = reinterpret_cast<MemcpyFunction>(dlsym(d.handle, "memcpy"));
    d.checkedCopy = reinterpret_cast<MemcpyChkFunction>(dlsym(d.handle, "__memcpy_chk"));
    return d;
  }();
  return library;
}

// The three ways a program reaches the drop-in: memcpy, and __memcpy_chk
// with the destination's exact size or with the size unknown (all ones, as
// the compiler passes it).
enum class Entry { kMemcpy, kChkExactSize, kChkUnknownSize };

void* CopyThrough(Entry entry, void* to, const void* from, size_t count) {
  switch (entry) {
    case Entry::kMemcpy:
      return Library().copy(to, from, count);
    case Entry::kChkExactSize:
      return Library().checkedCopy(to, from, count, count);
    case Entry::kChkUnknownSize:
      return Library().checkedCopy(to, from, count, SIZE_MAX);
  }
  return nullptr;
}

class DropInCopyTest : public testing::TestWithParam<Entry> {
 protected:
  void SetUp() override {
    ASSERT_NE(Library().handle, nullptr) << dlerror();
    ASSERT_NE(Library().copy, nullptr) << "no memcpy exported";
    ASSERT_NE(Library().checkedCopy, nullptr) << "no __memcpy_chk exported";
  }

  // Copies into a destination inside canary bytes and checks both; leaves
  // the destination all canary again.
  testing::AssertionResult CopyAndCheck(uint8_t* to, const uint8_t* from, uint64_t count,
                                        uint64_t canaryAbove) {
    if (CopyThrough(GetParam(), to, from, count) != to)
      return testing::AssertionFailure() << "returned another address";
    return CheckCopiedBetweenCanaries(to, from, count, kCanary, kCanaryBytes, canaryAbove);
  }

  // Sources and destinations that end at an inaccessible page, so that a byte
  // read or written past either end faults. The source pages hold a pattern
  // and are read-only; the destination pages are all canary.
  void CopyBelowGuardPages(const GuardedPages& source, const GuardedPages& destination,
                           uint64_t count, uint64_t sourceGap, uint64_t destinationGap) {
    // The source ends sourceGap bytes below its guard page, the destination
    // destinationGap bytes below its own.
    ASSERT_TRUE(CopyAndCheck(destination.AtTop(count + destinationGap),
                             source.AtTop(count + sourceGap), count, destinationGap))
        << "count " << count << ", source " << sourceGap << " and destination "
        << destinationGap << " bytes below a guard page";
  }
};

// Every alignment modulo 32 of both ends, as a gap below the guard page.
TEST_P(DropInCopyTest, CopiesEveryCountAtEveryAlignment) {
  GuardedPages source(kLargestCount + kAlignments);
  GuardedPages destination(kLargestCount + kAlignments + kCanaryBytes);
  FillPattern(source.begin(), source.size(), 5, kCanary);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  std::vector<uint64_t> counts;
  for (uint64_t count = 0; count <= kSweptCounts; ++count) counts.push_back(count);
  counts.insert(counts.end(), std::begin(kLargerCounts), std::end(kLargerCounts));
  for (const uint64_t count : counts) {
    for (uint64_t sourceGap = 0; sourceGap < kAlignments; ++sourceGap) {
      for (uint64_t destinationGap = 0; destinationGap < kAlignments; ++destinationGap) {
        CopyBelowGuardPages(source, destination, count, sourceGap, destinationGap);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The streaming path, which the drop-in follows with a fence: main parts
// just above the threshold, and one that stays at it (the count passes the
// limit, the main part does not).
TEST_P(DropInCopyTest, CopiesAboveTheThreshold) {
  const uint64_t limit = CopyCacheLimit();  // what the library computed too: same processor
  if (limit > kLargestLimitTried)
    GTEST_SKIP() << "the threshold here is " << limit << " bytes, more than these buffers allow";
  struct Case {
    uint64_t extra;
    uint64_t sourceGap;
    uint64_t destinationGap;
  };
  const Case cases[] = {{1, 0, 31}, {64, 0, 0}, {95, 1, 17}};
  GuardedPages source(limit + 95 + kAlignments);
  GuardedPages destination(limit + 95 + kAlignments + kCanaryBytes);
  FillPattern(source.begin(), source.size(), 9, kCanary);
  source.SetReadOnly(true);
  std::memset(destination.begin(), kCanary, destination.size());
  for (const Case& c : cases) {
    CopyBelowGuardPages(source, destination, limit + c.extra, c.sourceGap, c.destinationGap);
    if (HasFatalFailure()) return;
  }
}

std::string EntryName(const testing::TestParamInfo<Entry>& info) {
  switch (info.param) {
    case Entry::kMemcpy:
      return "memcpy";
    case Entry::kChkExactSize:
      return "memcpy_chk_exact_size";
    case Entry::kChkUnknownSize:
      return "memcpy_chk_unknown_size";
  }
  return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Entries, DropInCopyTest,
                         testing::Values(Entry::kMemcpy, Entry::kChkExactSize,
                                         Entry::kChkUnknownSize),
                         EntryName);

// A count above the destination's size ends the process as the C library's
// check does, before a byte is written.
TEST(DropInCheckedCopyDeathTest, EndsTheProcessWhenTheCountPassesTheDestination) {
  ASSERT_NE(Library().checkedCopy, nullptr) << dlerror();
  struct Case {
    size_t count;
    size_t destinationSize;
  };
  const Case cases[] = {{1, 0}, {65, 64}, {4097, 4096}, {SIZE_MAX, 1}};
  GuardedPages destination(8192);
  GuardedPages source(8192);
  for (const Case& c : cases) {
    EXPECT_EXIT(Library().checkedCopy(destination.begin(), source.begin(), c.count,
                                      c.destinationSize),
                testing::KilledBySignal(SIGABRT), "buffer overflow detected")
        << "count " << c.count << ", destination size " << c.destinationSize;
  }
}

}  // namespace
