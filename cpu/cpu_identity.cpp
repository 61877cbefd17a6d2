// IdentifyCpu: vendor code, family and model. Holds no state.

#include "cpu/cpu_info.h"
#include "cpu/cpu_signature.h"
#include "cpu/cpuid_source.h"

namespace {

// Four characters as one register holds them, the first in the lowest byte.
constexpr uint32_t Chars(const char (&four)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(four[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

// One register of leaf 0 against four characters, in this order; the
// first match decides and the other eight characters are never examined.
int32_t VendorFromLeaf0(const CpuidResult& leaf0) {
  if (leaf0.ecx == Chars("ntel")) return kVendorIntel;
  if (leaf0.ecx == Chars("cAMD")) return kVendorAmd;
  if (leaf0.ebx == Chars("Cent")) return kVendorVia;
  if (leaf0.ebx == Chars("VIA ")) return kVendorVia;
  if (leaf0.ebx == Chars("Cyri")) return kVendorCyrix;
  if (leaf0.ebx == Chars("NexG")) return kVendorNexGen;
  return kVendorOther;
}

}  // namespace

void IdentifyCpu(int32_t* vendor, uint32_t* family, uint32_t* model) {
  // Both leaves are executed at every call, whatever the caller asked for.
  const CpuidResult leaf0 = ReadCpuid(0);
  const CpuidResult leaf1 = ReadCpuid(1);
  if (vendor != nullptr) *vendor = VendorFromLeaf0(leaf0);
  if (family != nullptr) *family = FamilyFromSignature(leaf1.eax);
  if (model != nullptr) *model = ModelFromSignature(leaf1.eax);
}
