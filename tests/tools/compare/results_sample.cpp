// Writes a results file through the program's own writer, with rates chosen
// on the command line, so that the compare script's tests read exactly what
// a run leaves behind.
// Usage: results_sample fixed|buffer fixed|buffer MEMCPY_FACTOR FASTCOPY_FACTOR [PROCESSOR]
//   Row k (0 to 19) shows memcpy 160 * (k + 1) * MEMCPY_FACTOR MB/s and
//   FastCopy 240 * (k + 1) * FASTCOPY_FACTOR MB/s.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run_settings.h"
#include "driver/run_summary.h"
#include "driver/test_table.h"
#include "report/report.h"

namespace {

AccessMode ModeNamed(const char* name) {
  return std::strcmp(name, "buffer") == 0 ? AccessMode::Buffer : AccessMode::Fixed;
}

// Row k copies 2^(k-15) MB per copy in 2 s, so a count of 2^(20-k) * n gives
// 16 * n MB/s, exact in float for the small n used here.
uint64_t CountFor(int row, uint64_t rateOverSixteen) {
  return (uint64_t{1} << (20 - row)) * rateOverSixteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: results_sample fixed|buffer fixed|buffer MEMCPY_FACTOR FASTCOPY_FACTOR "
               "[PROCESSOR]\n",
               stderr);
    return 2;
  }
  RunSettings settings = {};
  settings.readMode = ModeNamed(argv[1]);
  settings.writeMode = ModeNamed(argv[2]);
  PrepareSummary(settings);
  if (argc == 6) settings.processorName = argv[5];

  const uint64_t memcpyFactor = std::strtoull(argv[3], nullptr, 10);
  const uint64_t fastCopyFactor = std::strtoull(argv[4], nullptr, 10);
  static TestRecord table[kTestCount];
  BuildTestPlan(table);
  for (int k = 0; k < kTestCount; ++k) {
    table[k].memcpyCount = CountFor(k, 10 * (k + 1) * memcpyFactor);
    table[k].memcpySeconds = 2.0f;
    table[k].fastCopyCount = CountFor(k, 15 * (k + 1) * fastCopyFactor);
    table[k].fastCopySeconds = 2.0f;
  }
  return WriteResults(stdout, settings, table) ? 0 : 1;
}
