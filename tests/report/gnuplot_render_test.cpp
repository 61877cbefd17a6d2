// The script as the real gnuplot reads it: run through RunGnuplot on a
// results file that WriteResultsFile wrote.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

// The chart's script, with its timestamp (which would differ between two
// renders) left out, its output renamed and, unless titleLine is empty, its
// title line replaced.
std::string ChartScript(const RunSettings& settings, const std::string& imageName,
                        const std::string& titleLine) {
  std::istringstream script(
      WrittenText([&](FILE* out) { return WriteGnuplotCommands(out, settings); }));
  std::string edited;
  for (std::string line; std::getline(script, line);) {
    if (line == "set timestamp") continue;
    if (line.rfind("set output ", 0) == 0) line = "set output \"" + imageName + "\"";
    if (line.rfind("set title ", 0) == 0 && !titleLine.empty()) line = titleLine;
    edited += line + "\n";
  }
  return edited;
}

std::string TitleLine(const RunSettings& settings) {
  std::istringstream script(
      WrittenText([&](FILE* out) { return WriteGnuplotCommands(out, settings); }));
  for (std::string line; std::getline(script, line);) {
    if (line.rfind("set title ", 0) == 0) return line;
  }
  return "";
}

std::string RenderedPng(const std::string& script, const std::string& baseName) {
  const RunSettings settings = SampleSettings(baseName);
  WriteFile(settings.scriptFileName, script);
  const std::string console = CaptureStdout([&] { RunGnuplot(settings); });
  EXPECT_NE(console.find("(ret:0) Done!"), std::string::npos) << console;
  unsigned width = 0;
  unsigned height = 0;
  EXPECT_TRUE(ReadPngSize(settings.imageFileName, width, height)) << console;
  return ReadFile(settings.imageFileName);
}

// gnuplot's noenhanced title prints the name's bytes as they are; the
// chart's enhanced title must draw the same pixels. With no summary in the
// script the title's second line is empty in both.
TEST(GnuplotRender, TitleShowsTheProcessorNameAsItIs) {
  if (FindOnPath("gnuplot").empty()) GTEST_SKIP() << "gnuplot is not on PATH";
  ScratchDirectory scratch;
  TestRecord table[kTestCount];
  FillSampleTable(table);
  RunSettings settings = SampleSettings("chart");
  bool saved = false;
  const std::string console = CaptureStdout([&] { saved = WriteResultsFile(settings, table); });
  ASSERT_TRUE(saved) << console;
  settings.summaryLine[0] = '\0';

  // A centred title in several pieces (each escape starts one) can sit a
  // whole pixel off the one-piece noenhanced title, so both are drawn
  // left-justified. Braces are left out: gnuplot places an escaped brace a
  // few pixels off.
  for (const std::string name : {"Intel(R) Xeon(R) Processor @ 2.00GHz",
                                 "Intel(R) Xeon(R) @ 2.00GHz x^2 a_b &c ~d e@@f ^_&~"}) {
    SCOPED_TRACE(name);
    settings.processorName = name.c_str();
    const std::string plainTitle = "set title \"Korvastelino v3.0 - " + name + "\\n\" left";
    const std::string chart =
        RenderedPng(ChartScript(settings, "chart.png", TitleLine(settings) + " left"), "chart");
    const std::string asItIs = RenderedPng(
        ChartScript(settings, "as-it-is.png", plainTitle + " noenhanced"), "as-it-is");
    const std::string unescaped =
        RenderedPng(ChartScript(settings, "unescaped.png", plainTitle), "unescaped");

    EXPECT_TRUE(chart == asItIs) << "the chart's title is not the name as it is";
    // gnuplot reading the markup draws other pixels: the comparison can tell.
    EXPECT_FALSE(unescaped == asItIs);
  }
}

}  // namespace
