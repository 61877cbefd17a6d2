// Makes the first FastCopy call on the processor it runs on (a real one or
// one emulated by qemu-x86_64 -cpu MODEL), names the variant it chose, shows
// the CPUID facts behind the choice, and checks copies of many sizes and
// placements against memcpy on both store paths.
//
// Usage: fastcopy_dispatch_probe [EXPECTED_VARIANT]
// Exit status: 0 when every copy is right and the variant is the expected
// one (when given); 1 on a wrong copy; 2 on another variant.

#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/cpu_info.h"
#include "cpu/cpuid_source.h"
#include "fastcopy/copy_variants.h"
#include "fastcopy/fast_copy.h"
#include "tests/support/byte_pattern.h"

namespace {

constexpr uint32_t kSsse3 = 1u << 9;
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr size_t kMargin = 128;
constexpr uint8_t kUntouched = 0xEE;

const char* RoutineName(CopyRoutine routine) {
  const char* name = CopyRoutineName(routine);
  return name != nullptr ? name : "unknown";
}

void PrintProcessor() {
  const CpuidResult leaf0 = ReadCpuid(0);
  const CpuidResult leaf1 = ReadCpuid(1);
  char vendor[13] = {};
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  int32_t vendorCode = 0;
  uint32_t family = 0;
  uint32_t model = 0;
  IdentifyCpu(&vendorCode, &family, &model);
  std::printf(" vendor \"%s\" (code %d), family 0x%X, model 0x%X, leaf 1 EAX 0x%08X\n", vendor,
              vendorCode, family, model, leaf1.eax);
  std::printf(" leaf 1 ECX 0x%08X: SSSE3 %d, OSXSAVE %d, AVX %d\n", leaf1.ecx,
              (leaf1.ecx & kSsse3) != 0, (leaf1.ecx & kOsxsave) != 0, (leaf1.ecx & kAvx) != 0);
  if ((leaf1.ecx & kOsxsave) != 0) {
    std::printf(" XCR0 0x%llX\n", static_cast<unsigned long long>(ReadExtendedControlRegister(0)));
  } else {
    std::printf(" XCR0 not readable (OSXSAVE clear)\n");
  }
  std::printf(" feature level %d, PreferUnalignedCopy %d, PreferWideStores %d\n", CpuFeatureLevel(),
              PreferUnalignedCopy(), PreferWideStores());
  std::printf(" level-0 cache %llu bytes, threshold %llu bytes\n",
              static_cast<unsigned long long>(CacheSizeForLevel(0)),
              static_cast<unsigned long long>(CopyCacheLimitValue));
}

struct Tally {
  long copies = 0;
  long wrong = 0;
};

// One copy between separate buffers, with untouched margins on both sides
// of the destination.
void CheckCopy(Tally& tally, const char* path, size_t count, size_t sourceOffset,
               size_t destinationOffset) {
  static std::vector<uint8_t> source;
  static std::vector<uint8_t> destination;
  const size_t area = count + 2 * kMargin;
  if (source.size() < area) {
    source = Pattern(area, 7);
    destination.resize(area);
  }
  // 64-aligned starts, so the offsets alone fix the placement.
  uint8_t* const s = source.data() + (64 - reinterpret_cast<uintptr_t>(source.data()) % 64) % 64;
  uint8_t* const dBase =
      destination.data() + (64 - reinterpret_cast<uintptr_t>(destination.data()) % 64) % 64;
  std::memset(dBase, kUntouched, count + kMargin + 32);
  uint8_t* const d = dBase + destinationOffset;
  ++tally.copies;
  bool right = FastCopy(d, s + sourceOffset, count) == d;
  right = right && std::memcmp(d, s + sourceOffset, count) == 0;
  for (size_t i = 0; right && i < destinationOffset; ++i) right = dBase[i] == kUntouched;
  for (size_t i = 0; right && i < 32; ++i) right = d[count + i] == kUntouched;
  if (!right) {
    ++tally.wrong;
    if (tally.wrong <= 10) {
      std::printf(" WRONG (%s): count %zu, source offset %zu, destination offset %zu\n", path, count,
                  sourceOffset, destinationOffset);
    }
  }
}

// A destination below an overlapping source, checked against memmove.
void CheckOverlap(Tally& tally, const char* path, size_t count, size_t gap) {
  std::vector<uint8_t> area = Pattern(count + gap + 128, 11);
  std::vector<uint8_t> expected = area;
  std::memmove(expected.data() + 32, expected.data() + 32 + gap, count);
  ++tally.copies;
  const bool right = FastCopy(area.data() + 32, area.data() + 32 + gap, count) == area.data() + 32 &&
                     area == expected;
  if (!right) {
    ++tally.wrong;
    if (tally.wrong <= 10) std::printf(" WRONG (%s): overlap, count %zu, gap %zu\n", path, count, gap);
  }
}

void CheckPath(Tally& tally, const char* path) {
  static const size_t kOffsets[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31};
  static const size_t kLargerCounts[] = {511,  512,  513,  1000,          4000,
                                         4032, 4096, 8191, 65536 + 7, (1 << 20) + 13};
  for (size_t count = 0; count <= 300; ++count) {
    for (size_t s : kOffsets) {
      for (size_t d : kOffsets) CheckCopy(tally, path, count, s, d);
    }
  }
  for (size_t count : kLargerCounts) {
    for (size_t s : kOffsets) {
      CheckCopy(tally, path, count, s, 0);
      CheckCopy(tally, path, count, s, 1);
    }
  }
  static const size_t kGaps[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 4001};
  static const size_t kOverlapCounts[] = {63, 64, 100, 1000, 4032, 8000};
  for (size_t gap : kGaps) {
    for (size_t count : kOverlapCounts) CheckOverlap(tally, path, count, gap);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* expected = argc > 1 ? argv[1] : nullptr;

  // The very first call, with a copy that every variant handles in its main path.
  std::vector<uint8_t> source = Pattern(200, 3);
  std::vector<uint8_t> destination(200);
  const bool firstRight = FastCopy(destination.data(), source.data(), 200) == destination.data() &&
                          destination == source;
  const char* chosen = RoutineName(FastCopyRoutine);
  std::printf(" chosen variant: %s\n", chosen);
  PrintProcessor();

  Tally tally;
  if (!firstRight) {
    ++tally.wrong;
    std::printf(" WRONG: the first call\n");
  }
  CheckPath(tally, "ordinary stores");
  const uint64_t threshold = CopyCacheLimitValue;
  CopyCacheLimitValue = 31;  // every main part streams
  CheckPath(tally, "non-temporal stores");
  CopyCacheLimitValue = threshold;
  std::printf(" %ld copies checked, %ld wrong\n", tally.copies, tally.wrong);

  if (tally.wrong != 0) return 1;
  if (expected != nullptr && std::strcmp(expected, chosen) != 0) {
    std::printf(" expected variant %s, got %s\n", expected, chosen);
    return 2;
  }
  return 0;
}
