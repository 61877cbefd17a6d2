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
