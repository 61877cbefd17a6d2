/*
 * Checks the texts that describe a run: trimmed names, the time stamp, and the summary line with
 * caches, access modes and buffer size. A simulated processor supplies the CPUID answers and a
 * fixed time zone the clock's offset, so the expected strings do not depend on the host. The time
 * zone is process-wide and is put back at the end of its test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu_info.h"
#include "driver/run_summary.h"
#include "tests/support/simulated_cpu.h"

namespace {

TEST(TrimSpaces, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r", ""},
      {"Name", "Name"},
      {"   Intel(R) Xeon(R)  CPU  ", "Intel(R) Xeon(R)  CPU"},
      {"\tA\r\n", "A"},
      {"x ", "x"},
      {" x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.in + "]");
    // Guard bytes on both sides show that trimming stays inside the text.
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    char* text = buffer + 8;
    std::strcpy(text, c.in);
    // The same pointer must come back, so leading spaces are removed by moving the text, not by
    // advancing the pointer.
    EXPECT_EQ(TrimSpaces(text), text);
    EXPECT_STREQ(text, c.out);
    EXPECT_EQ(buffer[7], '#');
    // Measured from the untrimmed input: "x " fills bytes 8 and 9, its terminator byte 10, and
    // byte 11 is the guard.
    EXPECT_EQ(buffer[8 + std::strlen(c.in) + 1], '#');
  }
}

TEST(DateTimeStamp, FormatInAFixedTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied, because the setenv below may invalidate what getenv returned.
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  std::tm when{};
  when.tm_year = 2015 - 1900;
  // Months count from 0, so 2 is March.
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 3;
  EXPECT_STREQ(DateTimeStampOf(timegm(&when)), "2015-03-05.09:07:03");
  EXPECT_EQ(std::strlen(DateTimeStamp()), 19u);
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}


TEST(PrepareSummary, LineWithCachesModesAndTrimmedName) {
  SimulatedCpu cpu;
  cpu.Vendor("GenuineIntel", 4)
      .Set(1, {Signature(6, 0, 0xE, 5), 0, 0, 0})
      .Set(4, 0, Leaf4Cache(kDataCache, 1, 32768))
      .Set(4, 1, Leaf4Cache(kUnifiedCache, 2, 262144))
      .Set(0x80000000, {0x80000004, 0, 0, 0});
  const char brand[49] = "   Simulated  Processor @ 1.00GHz               ";
  CpuidResult parts[3];
  // The 48 characters of the brand string are spread over three leaves of 16 bytes each.
  std::memcpy(parts, brand, 48);
  cpu.Set(0x80000002, parts[0]).Set(0x80000003, parts[1]).Set(0x80000004, parts[2]);
  ScopedSimulatedCpu simulated(cpu);

  RunSettings settings{};
  settings.readMode = AccessMode::Buffer;
  settings.writeMode = AccessMode::Buffer;
  PrepareSummary(settings);
  EXPECT_STREQ(settings.processorName, "Simulated  Processor @ 1.00GHz");
  // 32768 and 262144 bytes become 32 and 256 KB; the levels the simulated processor does not
  // report show as 0.
  EXPECT_STREQ(settings.summaryLine,
               "Caches L1 32 KB, L2 256 KB, L3 0 KB, L4 0 KB - Mode buffer read, buffer write - "
               "Buffer 256 MB");
  EXPECT_EQ(std::strlen(settings.dateStamp), 19u);

  settings.readMode = AccessMode::Fixed;
  settings.writeMode = AccessMode::Fixed;
  PrepareSummary(settings);
  EXPECT_NE(std::strstr(settings.summaryLine, "Mode fixed read, fixed write"), nullptr);
}

}  // namespace
