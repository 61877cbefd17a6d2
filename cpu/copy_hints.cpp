// PreferUnalignedCopy and PreferWideStores: the fast copy's strategy hints,
// from fixed tables of vendor, family and model. No state: every call asks
// IdentifyCpu again.

#include "cpu/cpu_info.h"

namespace {

constexpr int32_t kNo = 0;
constexpr int32_t kYes = 1;
constexpr int32_t kYesStrongly = 2;

constexpr int32_t kFeatureLevelAvx = 11;

}  // namespace

int32_t PreferUnalignedCopy() {
  int32_t vendor = kVendorOther;
  uint32_t family = 0;
  uint32_t model = 0;
  IdentifyCpu(&vendor, &family, &model);
  switch (vendor) {
    case kVendorIntel:
      if (family < 6) return kNo;
      if (family == 15) return kNo;
      if (model < 0x1A) return kNo;
      if (model == 0x1C) return kNo;
      return kYesStrongly;
    case kVendorAmd:
      if (family < 0x10) return kNo;
      if (family == 0x16) return kNo;
      return kYesStrongly;
    case kVendorVia:
      if (family <= 15) return kNo;
      return kYes;
    default:
      return kYes;
  }
}

int32_t PreferWideStores() {
  if (CpuFeatureLevel() < kFeatureLevelAvx) return kNo;  // IdentifyCpu is not asked
  int32_t vendor = kVendorOther;
  uint32_t family = 0;
  uint32_t model = 0;
  IdentifyCpu(&vendor, &family, &model);
  switch (vendor) {
    case kVendorIntel:
      if (family != 6) return kYesStrongly;
      if (model <= 0x3A) return kNo;
      return kYesStrongly;
    case kVendorAmd:
      if (family > 0x15) return kYesStrongly;
      if (model < 0x30) return kNo;
      return kYes;
    default:  // VIA / Centaur and every other vendor
      return kYes;
  }
}
