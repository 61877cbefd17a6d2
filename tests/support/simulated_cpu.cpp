/*
 * Answers CPUID and XGETBV queries from a table and logs them. The installed source consists of
 * plain functions, so they reach the table and the log through gActive, which allows one
 * ScopedSimulatedCpu at a time.
 */
#include "tests/support/simulated_cpu.h"

#include <cstring>

#include "cpu/cpu_state.h"

namespace {

struct ActiveSimulation {
  SimulatedCpu cpu;
  std::vector<uint32_t> leavesAsked;
  int xgetbvCalls = 0;
};

ActiveSimulation* gActive = nullptr;

bool HasSubLeaves(uint32_t leaf) { return leaf == 4 || leaf == 7; }

CpuidResult SimulatedCpuid(uint32_t leaf, uint32_t subLeaf) {
  gActive->leavesAsked.push_back(leaf);
  for (const CpuidEntry& e : gActive->cpu.entries) {
    // For leaves other than 4 and 7 the first entry with that leaf answers, whatever sub-leaf was
    // asked.
    if (e.leaf == leaf && (!HasSubLeaves(leaf) || e.subLeaf == subLeaf)) return e.regs;
  }
  return CpuidResult{0, 0, 0, 0};
}

uint64_t SimulatedXgetbv(uint32_t index) {
  ++gActive->xgetbvCalls;
  return index == 0 ? gActive->cpu.xcr0 : 0;
}

uint32_t Chars(const char* four) {
  uint32_t v;
  std::memcpy(&v, four, 4);
  return v;
}

}  // namespace

SimulatedCpu& SimulatedCpu::Set(uint32_t leaf, uint32_t subLeaf, CpuidResult regs) {
  for (CpuidEntry& e : entries) {
    if (e.leaf == leaf && e.subLeaf == subLeaf) {
      e.regs = regs;
      return *this;
    }
  }
  entries.push_back({leaf, subLeaf, regs});
  return *this;
}

SimulatedCpu& SimulatedCpu::Vendor(const char* vendor, uint32_t maxBasicLeaf) {
  char text[13] = {};
  // Shorter names are padded with zeros, so all three registers are defined.
  std::strncpy(text, vendor, 12);
  // The string lies in EBX, EDX, ECX, in that order.
  return Set(0, {maxBasicLeaf, Chars(text), Chars(text + 8), Chars(text + 4)});
}

uint32_t Signature(uint32_t baseFamily, uint32_t extendedFamily, uint32_t baseModel,
                   uint32_t extendedModel) {
  // The stepping bits stay zero: family 6, model 14 and extended model 9 give 0x906E0.
  return (extendedFamily & 0xFF) << 20 | (extendedModel & 0xF) << 16 | (baseFamily & 0xF) << 8 |
         (baseModel & 0xF) << 4;
}

ScopedSimulatedCpu::ScopedSimulatedCpu(const SimulatedCpu& cpu) {
  // gActive must be set before the source is installed, because the callbacks dereference it
  // unchecked.
  gActive = new ActiveSimulation{cpu, {}, 0};
  SetCpuidSource({SimulatedCpuid, SimulatedXgetbv});
  ResetCpuInfoState();
}

ScopedSimulatedCpu::~ScopedSimulatedCpu() {
  // The hardware source returns before the delete, so that no query can reach the freed
  // simulation.
  SetCpuidSource(HardwareCpuidSource());
  ResetCpuInfoState();
  delete gActive;
  gActive = nullptr;
}

const std::vector<uint32_t>& ScopedSimulatedCpu::leavesAsked() const { return gActive->leavesAsked; }

int ScopedSimulatedCpu::xgetbvCalls() const { return gActive->xgetbvCalls; }

void ScopedSimulatedCpu::ClearLog() {
  gActive->leavesAsked.clear();
  gActive->xgetbvCalls = 0;
}
