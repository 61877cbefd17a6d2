// The real executable on the paths that end a run before or instead of the
// measurement: refused names, missing buffers, a missing clock.

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/program_runner.h"

namespace {

// A shorter text is turned away before the subtraction: 3 - 5 would wrap to a huge position, and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The banner, usage and summary lines precede every refusal.
void ExpectOpeningLines(const std::string& output) {
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(output.rfind("-----------------------------------------------\n      Korvastelino v3.0 - ", 0),
            0u);
  EXPECT_NE(output.find(" Usage: Korvastelino.exe [-fr|-br] [-fw|-bw] [-gplot] [output_name]\n"),
            std::string::npos);
  EXPECT_NE(output.find(" Caches L1 "), std::string::npos);
  EXPECT_NE(output.find(" - Buffer 256 MB\n\n"), std::string::npos);
}

struct RefusedName {
  const char* label;
  std::vector<std::string> args;
  const char* message;
};

TEST(StartupFailures, OutputNamesThatCannotBeUsedAreRefused) {
  // 252 is the first length past the limit of 251. The pair of names shows that an acceptable
  // first one does not hide a second that is too long.
  const RefusedName cases[] = {
      {"252 characters", {std::string(252, 'n')}, " Output name is longer than 251 characters!\n"},
      {"too long after a short one", {"short", std::string(300, 'x')},
       " Output name is longer than 251 characters!\n"},
      {"line feed", {"two\nlines"}, " Output name must not contain a line end!\n"},
      {"carriage return", {"cr\rname"}, " Output name must not contain a line end!\n"},
      // 240 quotes fit the name fields but not the quoted gnuplot command.
      {"command too long", {"-gplot", std::string(240, '\'')},
       " Output name is too long for the gnuplot command!\n"},
  };
  for (const RefusedName& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = MakeTemporaryDirectory();
    // No clock shim is needed, since these runs are expected to end before the first measurement.
    const ProgramRun run = RunKorvastelino({c.args, dir, {}, 0});
    EXPECT_EQ(run.exitStatus, 253);
    ExpectOpeningLines(run.output);
    EXPECT_TRUE(EndsWith(run.output, c.message)) << run.output;
    EXPECT_EQ(run.output.find("-> Test"), std::string::npos);
    // A refused run must leave no file behind, not even an empty one.
    EXPECT_TRUE(ListDirectory(dir).empty());
  }
}

TEST(StartupFailures, MissingProcessorClockEndsTheRun) {
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  // Runs without arguments, so no output name is given; the shim takes the place of clock().
  const ProgramRun run = RunKorvastelino(
      {{}, dir, {"LD_PRELOAD=" KORV_CLOCK_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"}, 0});
  EXPECT_EQ(run.exitStatus, 252);
  ExpectOpeningLines(run.output);
  // The heading of the first test is expected before the failure, so the clock is found missing
  // during the measurement and not at startup. 32 bytes show as 0 KB because the division drops
  // the fraction.
  EXPECT_NE(run.output.find(" -> Test 1/20 with 0 KB(32 Bytes) size..\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(run.output, " Processor time is not available (clock() failed)!\n"))
      << run.output;
  EXPECT_TRUE(ListDirectory(dir).empty());
}

TEST(StartupFailures, BuffersThatCannotBeAllocated) {
#ifdef KORV_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory in the address space, so the "
                  "program cannot start under an address-space limit";
#endif
  constexpr unsigned long long kMiB = 1024 * 1024;
  struct Case {
    unsigned long long limit;
    int status;
    const char* message;
  };
  // The program itself needs far less than 200 MiB; one buffer is 256 MiB.
  const Case cases[] = {
      {200 * kMiB, 255, " Could not allocate memory buffer(-1)!\n"},
      {(256 + 200) * kMiB, 254, " Could not allocate memory buffer(-2)!\n"},
  };
  // Under 200 MiB the first 256 MiB buffer already fails. Under 456 MiB the first fits and leaves
  // 200 MiB for the program and the second, which then fails. An exit status keeps eight bits, so
  // 255 and 254 are the -1 and -2 of the messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string dir = MakeTemporaryDirectory();
    const ProgramRun run = RunKorvastelino({{"-gplot"}, dir, {}, c.limit});
    // Comes before the status check, because here the child ended without starting the program.
    // GTEST_SKIP returns from the test, so the remaining cases are not tried either.
    if (run.exitStatus == kLimitNotApplied) {
      GTEST_SKIP() << "an address-space limit of " << (c.limit >> 20)
                   << " MiB cannot be set here (qemu-user ignores it; a lower hard limit "
                      "forbids it)";
    }
    EXPECT_EQ(run.exitStatus, c.status);
    ExpectOpeningLines(run.output);
    // The message must be the last output, so no measurement or gnuplot step follows a failed
    // allocation.
    EXPECT_TRUE(EndsWith(run.output, c.message)) << run.output;
    EXPECT_TRUE(ListDirectory(dir).empty());
  }
}

}  // namespace
