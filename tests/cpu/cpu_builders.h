#pragma once
// Builders for the register values of simulated processors used by the cpu
// tests: leaf 1 signatures, leaf 2 descriptor bytes, leaf 4 caches and brand
// strings.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "cpu/cpuid_source.h"
#include "tests/support/simulated_cpu.h"

inline constexpr uint64_t KiB = 1024;
inline constexpr uint64_t MiB = 1024 * KiB;

// Leaf 1 EAX for a family (base + extended) and a model (extended:base), the
// way processor vendors encode them: base family 15 carries the excess.
inline uint32_t SignatureFor(uint32_t family, uint32_t model) {
  const uint32_t base = family <= 15 ? family : 15;
  return Signature(base, family - base, model & 0xF, model >> 4);
}

// Leaf 2 registers with descriptor bytes at the given positions (0 = EAX
// bits 7..0, 15 = EDX bits 31..24); every other byte is 0.
inline CpuidResult Leaf2(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  uint32_t regs[4] = {};
  for (auto [position, value] : bytes) {
    regs[position / 4] |= static_cast<uint32_t>(value) << (8 * (position % 4));
  }
  return {regs[0], regs[1], regs[2], regs[3]};
}

// Leaves 0x80000002..0x80000004 from up to 48 characters (the rest 0).
inline SimulatedCpu& SetBrand(SimulatedCpu& cpu, const std::string& text) {
  char bytes[48] = {};
  std::memcpy(bytes, text.data(), text.size() < 48 ? text.size() : 48);
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t regs[4];
    std::memcpy(regs, bytes + 16 * i, 16);
    cpu.Set(0x80000002 + i, {regs[0], regs[1], regs[2], regs[3]});
  }
  return cpu;
}

// Leaf 0x80000000 with the largest extended leaf.
inline SimulatedCpu& SetMaxExtendedLeaf(SimulatedCpu& cpu, uint32_t maxLeaf) {
  return cpu.Set(0x80000000, {maxLeaf, 0, 0, 0});
}
