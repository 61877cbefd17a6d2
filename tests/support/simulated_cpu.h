#pragma once
// A simulated processor for tests: a table of CPUID register values and an
// XCR0 value, installed as the CPUID source for the lifetime of a
// ScopedSimulatedCpu. Leaves 4 and 7 are matched by sub-leaf too; a leaf
// that is not in the table reads as all zero.

#include <cstdint>
#include <vector>

#include "cpu/cpuid_source.h"

struct CpuidEntry {
  uint32_t leaf;
  uint32_t subLeaf;
  CpuidResult regs;
};

struct SimulatedCpu {
  std::vector<CpuidEntry> entries;
  uint64_t xcr0 = 0;

  // Sets (or replaces) one leaf.
  SimulatedCpu& Set(uint32_t leaf, CpuidResult regs) { return Set(leaf, 0, regs); }
  SimulatedCpu& Set(uint32_t leaf, uint32_t subLeaf, CpuidResult regs);
  // Leaf 0: the largest basic leaf and the 12-character vendor string.
  SimulatedCpu& Vendor(const char* vendor, uint32_t maxBasicLeaf);
};

// Leaf 4 cache types.
inline constexpr uint32_t kNoCache = 0;
inline constexpr uint32_t kDataCache = 1;
inline constexpr uint32_t kInstructionCache = 2;
inline constexpr uint32_t kUnifiedCache = 3;

// One leaf 4 sub-leaf from its fields (each given as the real count, not minus 1).
inline CpuidResult Leaf4(uint32_t type, uint32_t level, uint64_t sets, uint32_t ways,
                         uint32_t partitions, uint32_t lineSize) {
  return {type | level << 5, (ways - 1) << 22 | (partitions - 1) << 12 | (lineSize - 1),
          static_cast<uint32_t>(sets - 1), 0};
}

// One leaf 4 sub-leaf of `bytes` (a multiple of 512): 8 ways of 64-byte lines.
inline CpuidResult Leaf4Cache(uint32_t type, uint32_t level, uint64_t bytes) {
  return Leaf4(type, level, bytes / 512, 8, 1, 64);
}

// Leaf 1 EAX from its four fields.
uint32_t Signature(uint32_t baseFamily, uint32_t extendedFamily, uint32_t baseModel,
                   uint32_t extendedModel);

// Installs the simulated processor and returns processor identification to
// its not-yet-computed state; restores the hardware source when destroyed.
class ScopedSimulatedCpu {
 public:
  explicit ScopedSimulatedCpu(const SimulatedCpu& cpu);
  ~ScopedSimulatedCpu();
  ScopedSimulatedCpu(const ScopedSimulatedCpu&) = delete;
  ScopedSimulatedCpu& operator=(const ScopedSimulatedCpu&) = delete;

  // The leaves asked since installation or the last ClearLog, in order.
  const std::vector<uint32_t>& leavesAsked() const;
  int xgetbvCalls() const;
  void ClearLog();
};
