/*
 * Checks that building the plan overwrites a whole table, leaving doubling sizes and zeros
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/test_table.h"

TEST(BuildTestPlan, SizesDoubleFrom32BytesTo16MiBAndAllElseIsZero) {
  TestRecord table[kTestCount];
  // Filled with a non-zero pattern so that any byte the builder leaves alone shows up.
  std::memset(table, 0x5A, sizeof table);
  BuildTestPlan(table);
  for (int k = 0; k < kTestCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(table[k].size, uint64_t{32} << k);
    TestRecord zero;
    // memset clears padding as well, which memcmp compares.
    std::memset(&zero, 0, sizeof zero);
    zero.size = table[k].size;
    EXPECT_EQ(std::memcmp(&zero, &table[k], sizeof zero), 0) << "only the size is set";
  }
  EXPECT_EQ(table[0].size, 32u);
  EXPECT_EQ(table[19].size, 16777216u);
}
