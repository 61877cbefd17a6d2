#pragma once
// One timed window: a copy routine run over and over on one block size until
// 2.0 seconds of processor time have passed.

#include <cstdint>
#include <ctime>

#include "driver/run_settings.h"
#include "driver/test_table.h"

using CopyRoutine = void* (*)(void* destination, const void* source, uint64_t count);
using ClockRoutine = clock_t (*)();

inline constexpr uint64_t kCopyBufferSize = 268435456;  // 256 MiB
inline constexpr float kWindowSeconds = 2.0f;

struct CopyBuffers {
  uint8_t* sourceStart;
  uint8_t* destinationStart;
  uint8_t* sourceEnd;
  uint8_t* destinationEnd;
};

// Runs one window of routine on record.size, counting copies into count and
// leaving the processor seconds after the last copy in seconds. Returns
// false, at once, when the clock reports that processor time is unavailable.
bool CopyWindow(const TestRecord& record, CopyRoutine routine, uint64_t& count, float& seconds,
                const CopyBuffers& buffers, AccessMode readMode, AccessMode writeMode,
                ClockRoutine clockRoutine = std::clock);
