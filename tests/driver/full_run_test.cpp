// Complete runs of the real executable: about 85 s of processor time each.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/program_runner.h"

namespace {

// getline drops the line ends, and a newline at the very end of the text adds no empty last line,
// which matters for the exact line count checked below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at any run of white space, so the padding between columns does not matter.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// k counts from 0 and each step doubles the size: k = 0 gives 32 bytes, k = 19 gives 16777216
// bytes or 16384 KB. The division drops the remainder, so the sizes below 1 KB are expected to
// print as "0 KB".
std::string ProgressBlock(int k) {
  const unsigned long long size = 32ull << k;
  return " -> Test " + std::to_string(k + 1) + "/20 with " + std::to_string(size / 1024) + " KB(" +
         std::to_string(size) + " Bytes) size..\n     Baseline-FastCopy :: Done!\n\n";
}

// Every size has its progress line and its line of labels, in order.
void ExpectProgress(const std::string& output) {
  // Searching for all twenty blocks as one string also proves their order and that nothing is
  // printed between them.
  std::string expected;
  for (int k = 0; k < 20; ++k) expected += ProgressBlock(k);
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

// Rows 13 to 32: both measured rates positive, the five others not a number.
void ExpectResults(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // Stops here on a wrong count, because the code below indexes lines up to 34 unchecked.
  ASSERT_EQ(lines.size(), 35u) << text;
  const char* labels[] = {"32B",   "64B",   "128B",  "256B", "512B", "1KB", "2KB",
                          "4KB",   "8KB",   "16KB",  "32KB", "64KB", "128KB", "256KB",
                          "512KB", "1MB",   "2MB",   "4MB",  "8MB",  "16MB"};
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(lines[12 + k]);
    const std::vector<std::string> f = Fields(lines[12 + k]);
    // A label and seven rates; the measured ones are the first and the last of the seven.
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[0], labels[k]);
    EXPECT_GT(std::stod(f[1]), 0.0);
    EXPECT_GT(std::stod(f[7]), 0.0);
    // Compared as text, sign included: glibc prints "-nan" only when the sign bit of the value is
    // set, so a plain "nan" would fail.
    for (int c = 2; c <= 6; ++c) EXPECT_EQ(f[c], "-nan");
  }
  EXPECT_EQ(lines[34], " Results are in MB/s");
}

TEST(FullRun, DefaultsMeasureEverySizeAndWriteBothFiles) {
  // Leaves before the directory is made and the long run is started.
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  const ProgramRun run = RunKorvastelino({{}, dir, {}, 0});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ExpectProgress(run.output);
  EXPECT_NE(run.output.find(" - Mode fixed read, fixed write - Buffer 256 MB\n\n"),
            std::string::npos);
  const std::string tail = " Creating 'Korvastelino64.txt' with all results... Done!\n"
                           " Creating 'Korvastelino64.gpi' gnuplot script file... Done!\n";
  // Compared with the very end of the output, so nothing may follow the two file messages when no
  // chart was asked for.
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  // The whole listing is compared, so any additional file left in the directory fails the test
  // too.
  EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"Korvastelino64.gpi", "Korvastelino64.txt"}));
  ExpectResults(ReadFile(dir + "/Korvastelino64.txt"));
  const std::string script = ReadFile(dir + "/Korvastelino64.gpi");
  EXPECT_NE(script.find("plot 'Korvastelino64.txt' every :::3 using 2:xtic(1)"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 5), "\nexit");
}

TEST(FullRun, CyclicModesWithChartAndAnUnusualName) {
  if (const std::string why = MemoryShortfall(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = MakeTemporaryDirectory();
  // Blank, semicolon and quotes mean something to a shell, so this name shows whether it reaches
  // the files and the gnuplot message unchanged.
  const ProgramRun run = RunKorvastelino({{"-br", "-BW", "run; 'a'", "-gplot"}, dir, {}, 0});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ExpectProgress(run.output);
  EXPECT_NE(run.output.find(" - Mode buffer read, buffer write - Buffer 256 MB\n\n"),
            std::string::npos);
  ExpectResults(ReadFile(dir + "/run; 'a'.txt"));
  // The text sought stops before the return code, so this check holds with or without gnuplot
  // installed.
  EXPECT_NE(run.output.find(" Executing gnuplot application for generating 'run; 'a'.png'...(ret:"),
            std::string::npos);
  // Placed after the checks that need no gnuplot: googletest still reports a test as failed if one
  // of them failed before the skip.
  if (!OnPath("gnuplot")) {
    GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox): the run is checked, "
                    "the chart is not";
  }
  EXPECT_NE(run.output.find("...(ret:0) Done!\n"), std::string::npos) << run.output;
  EXPECT_FALSE(ReadFile(dir + "/run; 'a'.png").empty());
}

}  // namespace
