#pragma once
// The test plan and raw results: one record per block size.

#include <cstdint>

struct TestRecord {
  uint64_t size;
  uint64_t memcpyCount;
  float memcpySeconds;
  uint64_t mmxCount;
  uint64_t mmxNtsCount;
  float mmxSeconds;
  float mmxNtsSeconds;
  uint64_t sseCount;
  float sseSeconds;
  uint64_t avxCount;
  float avxSeconds;
  uint64_t amdCount;
  float amdSeconds;
  uint64_t fastCopyCount;
  float fastCopySeconds;
};

inline constexpr int kTestCount = 20;

// The results table; the executable exports it as its only dynamic symbol.
extern TestRecord sTest[kTestCount];

// Clears every record and fills in the sizes 32 << k.
void BuildTestPlan(TestRecord (&table)[kTestCount]);
