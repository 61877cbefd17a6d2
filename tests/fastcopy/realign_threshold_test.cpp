// Which block table CopyRealignSse2 and CopyRealignSsse3 hand a copy to on
// either side of the non-temporal threshold: the ordinary table up to a main
// part equal to it, StreamingBlockTable from one 32-byte block above it. The
// two tables' routines write the same bytes in the same order, so each copy
// is stepped one instruction at a time up to the first instruction of a
// block routine, and that routine is named.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpuid_source.h"
#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/single_step.h"

namespace {

constexpr uint32_t kSsse3 = 1u << 9;  // CPUID leaf 1 ECX, as the selection reads it

struct Realigner {
  const char* name;
  CopyRoutine copy;
  const BlockRoutine* ordinaryTable;
  const char* ordinaryTableName;
  bool needsSsse3;
};

const Realigner kRealigners[] = {
    {"RealignSse2", CopyRealignSse2, ShiftBlockTable.data(), "ShiftBlockTable", false},
    {"RealignSsse3", CopyRealignSsse3, ByteAlignBlockTable.data(), "ByteAlignBlockTable", true},
};

void PrintTo(const Realigner& variant, std::ostream* out) { *out << variant.name; }

enum class Table { kOrdinary, kStreaming };

struct ThresholdCase {
  const char* what;
  uint64_t destinationMisalignment;  // D0 modulo 16; 16 - it alignment bytes
  uint64_t mainAboveThreshold;       // 0 or one block
  uint64_t tailBytes;
  Table expected;
};

const ThresholdCase kCases[] = {
    {"main part equal to the threshold", 0, 0, 0, Table::kOrdinary},
    {"main part equal, a 31-byte tail", 0, 0, 31, Table::kOrdinary},
    {"main part equal, 15 alignment bytes and a 31-byte tail", 1, 0, 31, Table::kOrdinary},
    {"main part one block above the threshold", 0, 32, 0, Table::kStreaming},
    {"one block above, 15 alignment bytes and a 1-byte tail", 1, 32, 1, Table::kStreaming},
};

// A small threshold, taken at every source misalignment, and the 4 MiB
// default (a power of two, as half of any power-of-two cache is) at a few.
struct Threshold {
  uint64_t bytes;
  std::vector<uint64_t> misalignments;
};

const Threshold kThresholds[] = {
    {4096, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {uint64_t{1} << 22, {0, 3, 8, 12}},
};

struct CopyCall {
  CopyRoutine copy;
  void* destination;
  const void* source;
  uint64_t count;
  void* result;
};

void MakeCopy(void* context) {
  CopyCall* const call = static_cast<CopyCall*>(context);
  call->result = call->copy(call->destination, call->source, call->count);
}

std::string TableEntry(const char* table, uint64_t m) {
  std::string name(table);
  name += '[';
  name += std::to_string(m);
  name += ']';
  return name;
}

// 64-aligned storage, so that offsets fix the alignment of every address.
uint8_t* Aligned64(std::vector<uint8_t>& storage) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
  return storage.data() + (64 - at % 64) % 64;
}

class RealignThresholdTest : public testing::TestWithParam<Realigner> {
 protected:
  void SetUp() override {
    if (GetParam().needsSsse3 && (ReadCpuid(1).ecx & kSsse3) == 0) {
      GTEST_SKIP() << "PALIGNR needs SSSE3, which this host lacks";
    }
  }
  void TearDown() override { CopyCacheLimitValue = savedLimit_; }

 private:
  uint64_t savedLimit_ = CopyCacheLimitValue;
};

TEST_P(RealignThresholdTest, TakesTheOrdinaryTableUpToTheThresholdAndStreamsAboveIt) {
  const Realigner& variant = GetParam();
  constexpr uint64_t kRoom = (uint64_t{1} << 22) + 256;
  std::vector<uint8_t> sourceStorage = Pattern(kRoom, 41);
  std::vector<uint8_t> destinationStorage(kRoom);
  uint8_t* const sourceBase = Aligned64(sourceStorage);
  uint8_t* const destinationBase = Aligned64(destinationStorage);
  for (const Threshold& threshold : kThresholds) {
    for (const ThresholdCase& c : kCases) {
      for (const uint64_t m : threshold.misalignments) {
        const uint64_t alignmentBytes = (16 - c.destinationMisalignment) % 16;
        const uint64_t mainBytes = threshold.bytes + c.mainAboveThreshold;
        const uint64_t count = alignmentBytes + mainBytes + c.tailBytes;
        uint8_t* const destination = destinationBase + c.destinationMisalignment;
        // S = S0 + alignment bytes lies m past a multiple of 16.
        const uint8_t* const source = sourceBase + ((m - alignmentBytes) & 15);
        const void* const routines[] = {
            reinterpret_cast<const void*>(variant.ordinaryTable[m]),
            reinterpret_cast<const void*>(StreamingBlockTable[m])};
        ASSERT_NE(routines[0], routines[1]);
        const std::string where = std::string(c.what) + ": threshold " +
                                  std::to_string(threshold.bytes) + ", main part " +
                                  std::to_string(mainBytes) + ", count " + std::to_string(count) +
                                  ", source misalignment " + std::to_string(m);

        CopyCacheLimitValue = threshold.bytes;
        CopyCall call = {variant.copy, destination, source, count, nullptr};
        const StepTrace trace = StepUntilOneOf(routines, 2, MakeCopy, &call);
        if (trace.steps == 0) GTEST_SKIP() << "this processor delivers no single-step traps";

        ASSERT_EQ(call.result, destination) << where;
        ASSERT_EQ(std::memcmp(destination, source, count), 0) << where;
        const std::string ordinary = TableEntry(variant.ordinaryTableName, m);
        const std::string streaming = TableEntry("StreamingBlockTable", m);
        const std::string& expected = c.expected == Table::kOrdinary ? ordinary : streaming;
        std::string reached = trace.reached == 0 ? ordinary : streaming;
        if (trace.reached < 0) {
          reached = "no block routine, after " + std::to_string(trace.steps) + " instructions";
        }
        ASSERT_EQ(reached, expected) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Realigners, RealignThresholdTest, testing::ValuesIn(kRealigners),
                         [](const testing::TestParamInfo<Realigner>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
