// The real executable when its output files cannot be written. A preloaded
// clock that runs one second a reading keeps each run to a moment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/driver/program_runner.h"

namespace {

// Both libraries' needs are met through the environment: the shim is loaded first, and
// AddressSanitizer, which otherwise refuses to start when its runtime is not first in the list, is
// told not to check that order. The final 0 leaves the address space unlimited.
ProgramRun RunQuickly(const std::vector<std::string>& args, const std::string& dir) {
  return RunKorvastelino({args,
                          dir,
                          {"LD_PRELOAD=" KORV_RACING_CLOCK_SHIM,
                           "ASAN_OPTIONS=verify_asan_link_order=0"},
                          0});
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ReportFailures, AQuickRunWritesBothFiles) {
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  const ProgramRun run = RunQuickly({"quick"}, dir);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // Matching at the end also shows that nothing is printed after the script is written.
  EXPECT_TRUE(EndsWith(run.output, " Creating 'quick.txt' with all results... Done!\n"
                                   " Creating 'quick.gpi' gnuplot script file... Done!\n"))
      << run.output;
  // The comparison is exact, so a stray file fails it too; ListDirectory sorts, which puts .gpi
  // before .txt.
  EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"quick.gpi", "quick.txt"}));
}

TEST(ReportFailures, UnwritableResultsFileGoesToTheConsoleAndSkipsTheScript) {
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  // Nothing creates the directory "missing" inside the fresh one, so opening the results file
  // fails even for a privileged user.
  const ProgramRun run = RunQuickly({"-gplot", "missing/run"}, dir);
  EXPECT_EQ(run.exitStatus, 251);
  EXPECT_NE(run.output.find(" Creating 'missing/run.txt' with all results... Failed! Could not "
                            "create 'missing/run.txt': No such file or directory\n"),
            std::string::npos)
      << run.output;
  // The measurement is not lost: the table follows in the file's layout.
  EXPECT_NE(run.output.find("  MemBlock     memcpy        MMX      MMX(NTS)"), std::string::npos);
  // A row of the table, to show that more than its heading was printed.
  EXPECT_NE(run.output.find("\n     16MB  "), std::string::npos);
  EXPECT_TRUE(EndsWith(run.output, "\n\n Results are in MB/s\n")) << run.output;
  // Neither the script nor gnuplot may be mentioned, although -gplot asked for both.
  EXPECT_EQ(run.output.find("gnuplot script file"), std::string::npos);
  EXPECT_EQ(run.output.find("Executing gnuplot"), std::string::npos);
  EXPECT_TRUE(ListDirectory(dir).empty());
}

TEST(ReportFailures, UnwritableScriptSkipsGnuplot) {
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  // A directory where the script should go cannot be opened as a file.
  ASSERT_EQ(mkdir((dir + "/run.gpi").c_str(), 0700), 0);
  // The name stands before the option here and after it in the test above, so both orders are
  // covered.
  const ProgramRun run = RunQuickly({"run", "-gplot"}, dir);
  EXPECT_EQ(run.exitStatus, 251);
  EXPECT_NE(run.output.find(" Creating 'run.txt' with all results... Done!\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(run.output, " Creating 'run.gpi' gnuplot script file... Failed! Could "
                                   "not create 'run.gpi': Is a directory\n"))
      << run.output;
  // run.gpi is the directory made above, still in place beside the results.
  EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"run.gpi", "run.txt"}));
}

}  // namespace
