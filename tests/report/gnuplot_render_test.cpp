// The script as the real gnuplot reads it: run through RunGnuplot on a
// results file that WriteResultsFile wrote.

#include <gtest/gtest.h>

#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

TEST(GnuplotRender, DrawsTheChartWhateverTheBaseName) {
  if (FindOnPath("gnuplot").empty()) GTEST_SKIP() << "gnuplot is not on PATH";
  ScratchDirectory scratch;
  TestRecord table[kTestCount];
  FillSampleTable(table);
  const char* const baseNames[] = {
      kDefaultBaseName,
      "my run; it's \"odd\" \\ here",
      "`touch pwned`",
      "|touch pwned",
      "<touch pwned",
      "$(touch pwned)",
      "-persist",
      "$data",
      "'lead and two''in a row",
  };
  for (const char* baseName : baseNames) {
    SCOPED_TRACE(baseName);
    const RunSettings settings = SampleSettings(baseName);
    bool saved = false;
    const std::string console = CaptureStdout([&] {
      saved = WriteResultsFile(settings, table) && WriteGnuplotScript(settings);
      RunGnuplot(settings);
    });
    ASSERT_TRUE(saved) << console;

    EXPECT_NE(console.find("...(ret:0) Done!\n"), std::string::npos) << console;
    unsigned width = 0;
    unsigned height = 0;
    EXPECT_TRUE(ReadPngSize(settings.imageFileName, width, height)) << console;
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 500u);
    EXPECT_FALSE(AnyFileStartsWith("pwned"));
  }
}

}  // namespace
