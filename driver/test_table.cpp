/*
 * Holds the results table and plans its block sizes, doubling from 32 bytes to 16 MiB.
 */
#include "driver/test_table.h"

#include <cmath>
#include <cstring>

TestRecord sTest[kTestCount];

void BuildTestPlan(TestRecord (&table)[kTestCount]) {
  std::memset(table, 0, sizeof table);
  for (int k = 0; k < kTestCount; ++k) {
    table[k].size = static_cast<uint64_t>(std::pow(2.0, k) * 32.0);
  }
}
