// CacheDescriptorTable and CacheSizesFromDescriptors: CPUID leaf 2.

#include "cpu/cache_descriptors.h"

#include <algorithm>
#include <iterator>

#include "cpu/cache_table.h"
#include "cpu/cpuid_source.h"

// constexpr, so that the order the lookup relies on is checked at compile
// time; the extern declaration in the header keeps it visible to tests.
constexpr CacheDescriptor CacheDescriptorTable[kCacheDescriptorCount] = {
    {0x0A, 1, 1, 13},
    {0x0C, 1, 1, 14},
    {0x0D, 1, 1, 14},
    {0x21, 2, 1, 18},
    {0x22, 3, 1, 19},
    {0x23, 3, 1, 20},
    {0x25, 3, 1, 21},
    {0x29, 3, 1, 22},
    {0x2C, 1, 1, 15},
    {0x39, 2, 1, 17},
    {0x3A, 2, 3, 16},
    {0x3B, 2, 1, 17},
    {0x3C, 2, 1, 18},
    {0x3D, 2, 3, 17},
    {0x3E, 2, 1, 19},
    {0x41, 2, 1, 17},
    {0x42, 2, 1, 18},
    {0x43, 2, 1, 19},
    {0x44, 2, 1, 20},
    {0x45, 2, 1, 21},
    {0x46, 3, 1, 22},
    {0x47, 3, 1, 23},
    {0x48, 2, 3, 20},
    {0x49, 2, 1, 22},
    {0x4A, 3, 3, 21},
    {0x4B, 3, 1, 23},
    {0x4C, 3, 3, 22},
    {0x4D, 3, 1, 24},
    {0x4E, 2, 3, 21},
    {0x60, 1, 1, 14},
    {0x66, 1, 1, 13},
    {0x67, 1, 1, 14},
    {0x68, 1, 1, 15},
    {0x78, 2, 1, 20},
    {0x79, 2, 1, 17},
    {0x7A, 2, 1, 18},
    {0x7B, 2, 1, 19},
    {0x7C, 2, 1, 20},
    {0x7D, 2, 1, 21},
    {0x7F, 2, 1, 19},
    {0x82, 2, 1, 18},
    {0x83, 2, 1, 19},
    {0x84, 2, 1, 20},
    {0x85, 2, 1, 21},
    {0x86, 2, 1, 19},
    {0x87, 2, 1, 20},
    {0xD0, 3, 1, 19},
    {0xD1, 3, 1, 20},
    {0xD2, 3, 1, 21},
    {0xD6, 3, 1, 20},
    {0xD7, 3, 1, 21},
    {0xD8, 3, 1, 22},
    {0xDC, 3, 3, 19},
    {0xDD, 3, 3, 20},
    {0xDE, 3, 3, 21},
    {0xE2, 3, 1, 21},
    {0xE3, 3, 1, 22},
    {0xE4, 3, 1, 23},
    {0xEA, 3, 3, 22},
    {0xEB, 3, 9, 21},
    {0xEC, 3, 3, 23},
};

namespace {

constexpr bool StrictlyAscending() {
  for (size_t i = 1; i < kCacheDescriptorCount; ++i) {
    if (CacheDescriptorTable[i - 1].descriptor >= CacheDescriptorTable[i].descriptor) return false;
  }
  return true;
}
static_assert(StrictlyAscending(), "FindCacheDescriptor is a binary search");
static_assert(CacheDescriptorTable[0].descriptor != 0x00 &&
              CacheDescriptorTable[kCacheDescriptorCount - 1].descriptor != 0xFF);

}  // namespace

const CacheDescriptor* FindCacheDescriptor(uint8_t descriptor) {
  const CacheDescriptor* end = std::end(CacheDescriptorTable);
  const CacheDescriptor* found =
      std::lower_bound(std::begin(CacheDescriptorTable), end, descriptor,
                       [](const CacheDescriptor& d, uint8_t b) { return d.descriptor < b; });
  return found != end && found->descriptor == descriptor ? found : nullptr;
}

bool CacheSizesFromDescriptors() {
  if (ReadCpuid(0).eax < 2) return false;
  // One execution, whatever repeat count the lowest byte gives; that byte is
  // cleared so it cannot be taken for a descriptor. Bit 31 of the registers
  // (set when a register holds no descriptors) is not tested.
  const CpuidResult r = ReadCpuid(2);
  const uint32_t regs[4] = {r.eax & ~0xFFu, r.ebx, r.ecx, r.edx};
  // From byte 15 down to byte 0, so that among descriptors of one level the
  // one at the lowest byte position is written last and decides.
  for (int byte = 15; byte >= 0; --byte) {
    const auto value = static_cast<uint8_t>(regs[byte / 4] >> (8 * (byte % 4)));
    if (const CacheDescriptor* d = FindCacheDescriptor(value)) {
      CacheSizeTable.size[d->level] = CacheDescriptorSize(*d);
    }
  }
  return CacheLevel1Found();
}
