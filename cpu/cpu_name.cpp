// CpuNameString: the brand string, or a text built from vendor, family and
// model when the processor has none.

#include "cpu/cpu_name.h"

#include <cstring>
#include <initializer_list>

#include "cpu/cpu_info.h"
#include "cpu/cpu_signature.h"
#include "cpu/cpuid_source.h"

char CpuNameBuffer[kCpuNameBufferSize] = {};

namespace {

constexpr uint32_t kLastBrandLeaf = 0x80000004;

// Four registers, each lowest byte first, as the processor lays out text.
char* StoreRegisters(char* at, std::initializer_list<uint32_t> regs) {
  for (uint32_t r : regs) {
    std::memcpy(at, &r, 4);  // x86-64 is little-endian: lowest byte first
    at += 4;
  }
  return at;
}

char* Append(char* at, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  return at + n;
}

char* AppendHexByte(char* at, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  *at++ = kDigits[(value >> 4) & 0xF];
  *at++ = kDigits[value & 0xF];
  return at;
}

void StoreBrandString() {
  char* at = CpuNameBuffer;
  for (uint32_t leaf = 0x80000002; leaf <= kLastBrandLeaf; ++leaf) {
    const CpuidResult r = ReadCpuid(leaf);
    at = StoreRegisters(at, {r.eax, r.ebx, r.ecx, r.edx});
  }
  // No terminator: byte 48 is never written, so a brand string of 48
  // characters without a NUL still ends there.
}

// "<vendor> Family XXH Model XXH", at most 36 bytes with its three 0 bytes.
void StoreFallbackText() {
  const CpuidResult leaf0 = ReadCpuid(0);
  char* at = StoreRegisters(CpuNameBuffer, {leaf0.ebx, leaf0.edx, leaf0.ecx});
  *at = '\0';
  // At the first 0 byte: byte 12 unless the vendor string holds a 0 itself.
  at = Append(CpuNameBuffer + std::strlen(CpuNameBuffer), " Family ");
  const uint32_t eax1 = ReadCpuid(1).eax;
  at = AppendHexByte(at, FamilyFromSignature(eax1));  // low 8 bits only
  at = Append(at, "H Model ");
  at = AppendHexByte(at, ModelFromSignature(eax1));
  at = Append(at, "H");
  std::memset(at, 0, 3);
}

}  // namespace

char* CpuNameString() {
  if (ReadCpuid(0x80000000).eax >= kLastBrandLeaf) {
    StoreBrandString();
  } else {
    StoreFallbackText();
  }
  return CpuNameBuffer;
}
