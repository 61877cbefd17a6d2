/*
 * Checks what the two file writers do when their file cannot be opened or cannot take the data.
 * Both tests run over the same failure cases, overwrite one file name in the sample settings and
 * compare the return value and the whole console text. Results fall back to the console, whereas a
 * script that cannot be saved leaves just the message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

struct FailureCase {
  const char* name;
  const char* message;  // follows the "..." of the creating message
  bool device;          // the name must be a character device (some containers lack /dev/full)
};

const FailureCase kFailures[] = {
    // The device takes nothing; stdio reports it only when flushing.
    {"/dev/full", " Failed! Could not write '/dev/full': No space left on device\n", true},
    {"missing/out", " Failed! Could not create 'missing/out': No such file or directory\n", false},
};

// Applies to device cases alone; the other case needs its directory to be absent, which a fresh
// scratch directory ensures.
bool Missing(const FailureCase& c) {
  struct stat info;
  return c.device && (stat(c.name, &info) != 0 || !S_ISCHR(info.st_mode));
}

const char kNoDevice[] = "is not a character device here; its case is left out";

TEST(ReportFailures, ResultsThatCannotBeSavedGoToTheConsole) {
  ScratchDirectory scratch;
  TestRecord table[kTestCount];
  FillSampleTable(table);
  std::string missing;
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    if (Missing(c)) {
      // The skip waits until after the loop, because GTEST_SKIP returns from the test and would
      // drop the cases that can still run.
      missing = c.name;
      continue;
    }
    RunSettings settings = SampleSettings("out");
    std::snprintf(settings.textFileName, kNameFieldSize, "%s", c.name);

    bool saved = true;
    const std::string console = CaptureStdout([&] { saved = WriteResultsFile(settings, table); });

    EXPECT_FALSE(saved);
    // The expected table comes from WriteResults itself, so this checks that the fallback prints
    // the same complete text, not how that text is laid out.
    const std::string results =
        WrittenText([&](FILE* out) { return WriteResults(out, settings, table); });
    EXPECT_EQ(console,
              " Creating '" + std::string(c.name) + "' with all results..." + c.message + results);
  }
  if (!missing.empty()) GTEST_SKIP() << missing << " " << kNoDevice;
}

TEST(ReportFailures, AScriptThatCannotBeSavedIsAFailure) {
  ScratchDirectory scratch;
  std::string missing;
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    if (Missing(c)) {
      missing = c.name;
      continue;
    }
    RunSettings settings = SampleSettings("out");
    std::snprintf(settings.scriptFileName, kNameFieldSize, "%s", c.name);

    bool saved = true;
    const std::string console = CaptureStdout([&] { saved = WriteGnuplotScript(settings); });

    // Nothing may follow the failure message: the script is not printed in place of the file.
    EXPECT_FALSE(saved);
    EXPECT_EQ(console,
              " Creating '" + std::string(c.name) + "' gnuplot script file..." + c.message);
  }
  if (!missing.empty()) GTEST_SKIP() << missing << " " << kNoDevice;
}

}  // namespace
