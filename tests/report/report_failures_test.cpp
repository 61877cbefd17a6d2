#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

struct FailureCase {
  const char* name;
  const char* message;  // follows the "..." of the creating message
};

const FailureCase kFailures[] = {
    // The device takes nothing; stdio reports it only when flushing.
    {"/dev/full", " Failed! Could not write '/dev/full': No space left on device\n"},
    {"missing/out", " Failed! Could not create 'missing/out': No such file or directory\n"},
};

TEST(ReportFailures, ResultsThatCannotBeSavedGoToTheConsole) {
  ScratchDirectory scratch;
  TestRecord table[kTestCount];
  FillSampleTable(table);
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    RunSettings settings = SampleSettings("out");
    std::snprintf(settings.textFileName, kNameFieldSize, "%s", c.name);

    bool saved = true;
    const std::string console = CaptureStdout([&] { saved = WriteResultsFile(settings, table); });

    EXPECT_FALSE(saved);
    const std::string results =
        WrittenText([&](FILE* out) { return WriteResults(out, settings, table); });
    EXPECT_EQ(console,
              " Creating '" + std::string(c.name) + "' with all results..." + c.message + results);
  }
}

TEST(ReportFailures, AScriptThatCannotBeSavedIsAFailure) {
  ScratchDirectory scratch;
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    RunSettings settings = SampleSettings("out");
    std::snprintf(settings.scriptFileName, kNameFieldSize, "%s", c.name);

    bool saved = true;
    const std::string console = CaptureStdout([&] { saved = WriteGnuplotScript(settings); });

    EXPECT_FALSE(saved);
    EXPECT_EQ(console,
              " Creating '" + std::string(c.name) + "' gnuplot script file..." + c.message);
  }
}

}  // namespace
