/*
 * Repeats one copy routine on one block size, reading the clock after each copy. NextOffset moves
 * the read and write positions separately, each by its own access mode. The window closes on the
 * first copy that reaches the limit, so at least one copy is counted and seconds can exceed 2.0.
 */
#include "driver/copy_window.h"

namespace {

constexpr clock_t kClockUnavailable = static_cast<clock_t>(-1);
constexpr float kClockTicksPerSecond = 1000000.0f;

// Every block size divides the buffer size, so the last block of a walk ends
// exactly at the buffer's end and the next one starts over.
uint64_t NextOffset(uint64_t offset, uint64_t size, uint64_t bufferSize, AccessMode mode) {
  if (mode == AccessMode::Fixed) return 0;
  // With 16 MiB blocks in 256 MiB, the sixteenth block starts at 251658240; the next offset,
  // 268435456, has no room left and becomes 0.
  offset += size;
  return offset + size > bufferSize ? 0 : offset;
}

}  // namespace

bool CopyWindow(const TestRecord& record, CopyRoutine routine, uint64_t& count, float& seconds,
                const CopyBuffers& buffers, AccessMode readMode, AccessMode writeMode,
                ClockRoutine clockRoutine) {
  const clock_t start = clockRoutine();
  if (start == kClockUnavailable) return false;

  const uint64_t size = record.size;
  const uint64_t sourceSize = static_cast<uint64_t>(buffers.sourceEnd - buffers.sourceStart);
  const uint64_t destinationSize =
      static_cast<uint64_t>(buffers.destinationEnd - buffers.destinationStart);
  uint64_t readOffset = 0;
  uint64_t writeOffset = 0;
  count = 0;
  for (;;) {
    ++count;
    routine(buffers.destinationStart + writeOffset, buffers.sourceStart + readOffset, size);
    const clock_t now = clockRoutine();
    if (now == kClockUnavailable) return false;
    // Subtracted before the conversion: 2000000 ticks are below 2^24, so the float holds them
    // exactly, which a large clock value would not allow.
    const float elapsed = static_cast<float>(now - start) / kClockTicksPerSecond;
    seconds = elapsed;
    if (elapsed >= kWindowSeconds) return true;
    readOffset = NextOffset(readOffset, size, sourceSize, readMode);
    writeOffset = NextOffset(writeOffset, size, destinationSize, writeMode);
  }
}
