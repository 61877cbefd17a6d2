/*
 * Drives CopyWindow with artificial clocks and a copy function that moves no bytes, so that
 * positions, counts and times can be checked exactly. A test's Run call sets how many copies the
 * window shall make and which of them to keep; SteppedClock then ends the window and RecordingCopy
 * fills gKept with offsets. The clocks and the copy function share their state through globals,
 * which must be reset before each window: Run does this, while a test that calls CopyWindow
 * directly resets the counters it relies on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/copy_window.h"

namespace {

// A clock that stands still until the window has made `gCopiesToRun`
// copies, then jumps 2.0 s ahead of the window's start.
uint64_t gClockReads = 0;
uint64_t gCopiesToRun = 0;
clock_t gStartTicks = 0;

// The window reads the clock once at its start and once after each copy. With gCopiesToRun = 5,
// reading 0 is the start, readings 1 to 4 show no progress, and reading 5, after the fifth copy,
// ends the window. The jump of 2000000 ticks is 2.0 s because POSIX sets CLOCKS_PER_SEC to
// 1000000.
clock_t SteppedClock() {
  const uint64_t read = gClockReads++;
  return read < gCopiesToRun ? gStartTicks : gStartTicks + 2000000;
}

clock_t SlowClock() { return static_cast<clock_t>(gClockReads++) * 700000; }  // 0.7 s a reading

clock_t BrokenClock() { return static_cast<clock_t>(-1); }

// Readings 0 to 2 succeed, which covers the start and the first two copies; the reading after the
// third copy fails.
clock_t FailingLaterClock() { return gClockReads++ < 3 ? 100 : static_cast<clock_t>(-1); }

// Offsets in bytes from the buffer starts, so that expected values do not depend on where the
// buffers were allocated.
struct CopyCall {
  uint64_t destinationOffset;
  uint64_t sourceOffset;
  uint64_t count;
};

// Records the positions of chosen copies (numbered from 1) without touching memory.
const CopyBuffers* gBuffers = nullptr;
// Calls are numbered from 1, which leaves 0 free in gCallsToKeep to mean every call.
uint64_t gCallNumber = 0;
std::vector<uint64_t> gCallsToKeep;
std::vector<CopyCall> gKept;

void* RecordingCopy(void* destination, const void* source, uint64_t count) {
  ++gCallNumber;
  for (uint64_t keep : gCallsToKeep) {
    if (keep == gCallNumber || keep == 0) {
      gKept.push_back({static_cast<uint64_t>(static_cast<uint8_t*>(destination) -
                                             gBuffers->destinationStart),
                       static_cast<uint64_t>(static_cast<const uint8_t*>(source) -
                                             gBuffers->sourceStart),
                       count});
      // A call is recorded once, even if several entries of the list match it.
      break;
    }
  }
  return destination;
}

class CopyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never touched: the recording copy only notes addresses.
    source_.reset(new uint8_t[kCopyBufferSize]);
    // Plain new leaves the bytes unset, whereas std::make_unique would clear all 256 MiB of each
    // buffer and so touch every page.
    destination_.reset(new uint8_t[kCopyBufferSize]);
    // Both starts come first, then both ends, each one past the last byte.
    buffers_ = {source_.get(), destination_.get(), source_.get() + kCopyBufferSize,
                destination_.get() + kCopyBufferSize};
    gBuffers = &buffers_;
    gClockReads = 0;
    gCallNumber = 0;
    // A start other than zero exposes a window that takes the clock's reading itself for the
    // elapsed time: that would give 2.012345 s instead of 2.0 s.
    gStartTicks = 12345;
    gCallsToKeep.clear();
    gKept.clear();
  }

  // Runs one window of `copies` copies and keeps the calls listed (0: all).
  void Run(uint64_t size, AccessMode readMode, AccessMode writeMode, uint64_t copies,
           std::vector<uint64_t> keep) {
    gCopiesToRun = copies;
    gClockReads = 0;
    gCallNumber = 0;
    gCallsToKeep = std::move(keep);
    gKept.clear();
    record_.size = size;
    // A failed ASSERT leaves only Run, not the test that called it, so the tests check the size of
    // gKept before they index it.
    ASSERT_TRUE(CopyWindow(record_, RecordingCopy, count_, seconds_, buffers_, readMode, writeMode,
                           SteppedClock));
  }

  std::unique_ptr<uint8_t[]> source_;
  std::unique_ptr<uint8_t[]> destination_;
  CopyBuffers buffers_{};
  TestRecord record_{};
  uint64_t count_ = 0;
  float seconds_ = 0;
};

TEST_F(CopyWindowTest, PositionsInAllFourModePairs) {
  const AccessMode F = AccessMode::Fixed;
  const AccessMode B = AccessMode::Buffer;
  struct Case {
    AccessMode read;
    AccessMode write;
    bool readWalks;
    bool writeWalks;
  };
  for (const Case c : {Case{F, F, false, false}, Case{B, F, true, false}, Case{F, B, false, true},
                       Case{B, B, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.read) * 2 + static_cast<int>(c.write));
    Run(4096, c.read, c.write, 5, {0});
    ASSERT_EQ(gKept.size(), 5u);
    for (uint64_t i = 0; i < gKept.size(); ++i) {
      EXPECT_EQ(gKept[i].sourceOffset, c.readWalks ? i * 4096 : 0);
      EXPECT_EQ(gKept[i].destinationOffset, c.writeWalks ? i * 4096 : 0);
      EXPECT_EQ(gKept[i].count, 4096u);
    }
  }
}

TEST_F(CopyWindowTest, WalkWrapsAtTheBufferEndFor32ByteBlocks) {
  const uint64_t places = kCopyBufferSize / 32;  // 8388608
  // Copy number 8388608 fills the last place and the next one must wrap. Only the four calls
  // around these edges are kept, since recording every call would take about 200 MB.
  Run(32, AccessMode::Buffer, AccessMode::Buffer, places + 2, {1, places, places + 1, places + 2});
  ASSERT_EQ(gKept.size(), 4u);
  EXPECT_EQ(gKept[0].destinationOffset, 0u);
  EXPECT_EQ(gKept[1].destinationOffset, kCopyBufferSize - 32) << "last 32 bytes of the buffer";
  EXPECT_EQ(gKept[1].sourceOffset, kCopyBufferSize - 32);
  EXPECT_EQ(gKept[2].destinationOffset, 0u) << "then the first 32 bytes again";
  EXPECT_EQ(gKept[2].sourceOffset, 0u);
  EXPECT_EQ(gKept[3].destinationOffset, 32u);
  EXPECT_EQ(count_, places + 2);
}

TEST_F(CopyWindowTest, WalkWrapsAtTheBufferEndFor16MiBBlocks) {
  const uint64_t size = 16777216;
  // 256 MiB hold 16 such blocks, so copies 17 and 18 show both the wrap and that the walk goes on
  // from there.
  Run(size, AccessMode::Fixed, AccessMode::Buffer, 18, {0});
  ASSERT_EQ(gKept.size(), 18u);
  for (uint64_t i = 0; i < 16; ++i) {
    EXPECT_EQ(gKept[i].destinationOffset, i * size);  // 0, 16 MiB, ..., 240 MiB
    EXPECT_EQ(gKept[i].sourceOffset, 0u);
  }
  EXPECT_EQ(gKept[16].destinationOffset, 0u);
  EXPECT_EQ(gKept[17].destinationOffset, size);
}

TEST_F(CopyWindowTest, EveryWindowStartsAtTheBufferStarts) {
  Run(1024, AccessMode::Buffer, AccessMode::Buffer, 7, {7});
  ASSERT_EQ(gKept.size(), 1u);
  EXPECT_EQ(gKept[0].destinationOffset, 6u * 1024) << "first window ends mid-buffer";
  // The first window would have continued at 7 * 1024; a position carried over between windows
  // would show up here as an offset other than 0.
  Run(1024, AccessMode::Buffer, AccessMode::Buffer, 3, {1});
  ASSERT_EQ(gKept.size(), 1u);
  EXPECT_EQ(gKept[0].sourceOffset, 0u);
  EXPECT_EQ(gKept[0].destinationOffset, 0u);
}

TEST_F(CopyWindowTest, CountAndSecondsAfterTheWindow) {
  Run(64, AccessMode::Fixed, AccessMode::Fixed, 1, {});
  EXPECT_EQ(count_, 1u) << "the copy that reaches 2.0 s still counts";
  EXPECT_FLOAT_EQ(seconds_, 2.0f);

  // A clock read once at the start and once after every copy: 0.7 s per
  // reading ends the window after the third copy, at 2.1 s.
  gClockReads = 0;
  record_.size = 64;
  gCallsToKeep.clear();
  // The readings are 0, 0.7, 1.4 and 2.1 s. The time reported is the one really measured, not the
  // 2.0 s at which a window may end.
  ASSERT_TRUE(CopyWindow(record_, RecordingCopy, count_, seconds_, buffers_, AccessMode::Fixed,
                         AccessMode::Fixed, SlowClock));
  EXPECT_EQ(count_, 3u);
  EXPECT_FLOAT_EQ(seconds_, 2.1f);
  EXPECT_EQ(gClockReads, 4u);
}

TEST_F(CopyWindowTest, UnavailableClockEndsTheWindow) {
  record_.size = 32;
  gCallNumber = 0;
  EXPECT_FALSE(CopyWindow(record_, RecordingCopy, count_, seconds_, buffers_, AccessMode::Fixed,
                          AccessMode::Fixed, BrokenClock));
  EXPECT_EQ(gCallNumber, 0u) << "nothing is copied without a start time";

  gClockReads = 0;
  EXPECT_FALSE(CopyWindow(record_, RecordingCopy, count_, seconds_, buffers_, AccessMode::Fixed,
                          AccessMode::Fixed, FailingLaterClock));
  // gCallNumber was still 0 after the window without a start time, so these three copies all
  // belong to the second window.
  EXPECT_EQ(gCallNumber, 3u);
}

}  // namespace
