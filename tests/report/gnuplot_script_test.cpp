/*
 * Checks the text of the gnuplot script and when it is refused. Most tests build RunSettings with
 * SampleSettings, let WriteGnuplotCommands write into an in-memory stream and compare single lines
 * of the result. Others go through WriteGnuplotScript in a scratch directory, to cover the file
 * itself and the console message. File names and title texts follow different escaping rules, so
 * each has its own table of cases.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "report_test_support.h"

namespace {

// The script has twenty lines, and the last one, exit, has no newline. The title is a single
// script line: its \\n is a backslash and an n in the file, which gnuplot turns into the line
// break. The tests below pick lines by position, so adding or removing a command here also shifts
// their indexes.
const std::string kDefaultScript =
    "# GNUPlot settings created for Korvastelino v3.0\n"
    "set timestamp\n"
    "set autoscale\n"
    "set terminal png truecolor size 800,500 enhanced font "
    "'/usr/share/fonts/liberation/LiberationSans-Regular.ttf' 9\n"
    "set style data linespoints\n"
    "set grid x\n"
    "set style line 1 lt 1 lw 1 pt 1\n"
    "set style line 2 lt 2 lw 1 pt 2\n"
    "set style line 3 lt 3 lw 1 pt 3\n"
    "set style line 4 lt 4 lw 1 pt 4\n"
    "set style line 5 lt 5 lw 1 pt 5\n"
    "set style line 6 lt 6 lw 1 pt 6\n"
    "set style line 7 lt 7 lw 1 pt 7\n"
    "set output \"Korvastelino64.png\"\n"
    "set xlabel \"MemBlock\"\n"
    "set ylabel \"MBytes/s\"\n"
    "set key autotitle columnhead\n"
    "set title \"Korvastelino v3.0 - Intel(R) Core(TM) i7-4770 CPU \\\\@ 3.40GHz\\n"
    "{/=8 Caches L1 32 KB, L2 256 KB, L3 8192 KB, L4 0 KB - Mode fixed read, fixed write - "
    "Buffer 256 MB}\"\n"
    "plot 'Korvastelino64.txt' every :::3 using 2:xtic(1) title \"memcpy\" ls 1,"
    " '' every :::3 using 8:xtic(1) title \"FastCopy\" ls 7\n"
    "exit";

// The final exit counts as a line although no newline ends it. If writing fails, WrittenText
// returns its failure text, which arrives here as a single line.
std::vector<std::string> ScriptLines(const RunSettings& settings) {
  std::istringstream script(
      WrittenText([&](FILE* out) { return WriteGnuplotCommands(out, settings); }));
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  return lines;
}

TEST(GnuplotScript, DefaultNamesGiveTheScriptByteForByte) {
  ScratchDirectory scratch;
  const RunSettings settings = SampleSettings(kDefaultBaseName);
  // An older file longer than the script: were it not truncated on opening, its tail would remain
  // after exit and the comparison would fail.
  WriteFile("Korvastelino64.gpi", std::string(5000, '#'));

  bool saved = false;
  const std::string console = CaptureStdout([&] { saved = WriteGnuplotScript(settings); });

  EXPECT_TRUE(saved);
  EXPECT_EQ(console, " Creating 'Korvastelino64.gpi' gnuplot script file... Done!\n");
  EXPECT_EQ(ReadFile("Korvastelino64.gpi"), kDefaultScript);
}

// The output name stands in double quotes, where backslash, double quote and backquote get a
// backslash. The plot name stands in single quotes, where a quote is doubled and nothing else
// changes; a name with two quotes in a row is put in double quotes instead. The ./ in front turns
// a special first character into part of a plain path. It is added for ~/ but not for ~tilde, and
// not for a leading dash, unlike on the shell command line.
TEST(GnuplotScript, NamesAreLiteralsGnuplotReadsBackUnchanged) {
  const struct {
    const char* baseName;
    const char* outputLine;  // line 14
    const char* plotStart;   // line 19 up to the file name's end
  } cases[] = {
      {"my run's \"best\"", R"(set output "my run's \"best\".png")",
       R"(plot 'my run''s "best".txt')"},
      {R"(C:\temp\x)", R"(set output "C:\\temp\\x.png")", R"(plot 'C:\temp\x.txt')"},
      // Backquotes run a command even inside double quotes.
      {"`touch pwned`", R"(set output "\`touch pwned\`.png")", "plot '`touch pwned`.txt'"},
      // First characters with a meaning of their own to gnuplot.
      {"<touch pwned", R"(set output "./<touch pwned.png")", "plot './<touch pwned.txt'"},
      {"|touch pwned", R"(set output "./|touch pwned.png")", "plot './|touch pwned.txt'"},
      {"$data", R"(set output "./$data.png")", "plot './$data.txt'"},
      {"~/home", R"(set output "./~/home.png")", "plot './~/home.txt'"},
      {"-persist", R"(set output "-persist.png")", "plot '-persist.txt'"},
      {"~tilde", R"(set output "~tilde.png")", "plot '~tilde.txt'"},
      {"/abs/x", R"(set output "/abs/x.png")", "plot '/abs/x.txt'"},
      // gnuplot reads a doubled quote back only after another character.
      {"'lead", R"(set output "./'lead.png")", "plot './''lead.txt'"},
      {"two''in a row", R"(set output "two''in a row.png")", R"(plot "two''in a row.txt")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseName);
    const std::vector<std::string> lines = ScriptLines(SampleSettings(c.baseName));
    // An assertion that ends the test, because the fixed indexes below would run past the end of a
    // shorter script.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[13], c.outputLine);
    const std::string plot = c.plotStart;
    EXPECT_EQ(lines[18], plot +
                             " every :::3 using 2:xtic(1) title \"memcpy\" ls 1, '' every :::3"
                             " using 8:xtic(1) title \"FastCopy\" ls 7");
    EXPECT_EQ(lines[19], "exit");
  }
}

// For an @ in the name the script holds \\@. Reading the double-quoted string leaves \@, and
// enhanced mode then draws a plain @. A carriage return or newline in the name is written as \r or
// \n, so the title stays on one script line.
TEST(GnuplotScript, TitleTextsAreEscaped) {
  // The processor name is printed in enhanced-text mode: its markup
  // characters get two backslashes, one for the literal and one for the
  // mode. The summary line's own {/=8 ...} is markup and stays so.
  const struct {
    const char* processorName;
    const char* summaryLine;
    const char* titleLine;
  } cases[] = {
      {"Odd \"CPU\" \\ `x`\r\n2", "L1 \"8\" KB",
       R"(set title "Korvastelino v3.0 - Odd \"CPU\" \\ \`x\`\r\n2\n{/=8 L1 \"8\" KB}")"},
      {"Intel(R) Xeon(R) Processor @ 2.00GHz", "S",
       R"(set title "Korvastelino v3.0 - Intel(R) Xeon(R) Processor \\@ 2.00GHz\n{/=8 S}")"},
      {"@^_&~{}", "S", R"(set title "Korvastelino v3.0 - \\@\\^\\_\\&\\~\\{\\}\n{/=8 S}")"},
      {"a_{x}^2 \"~\" {/=20 big}", "S",
       R"(set title "Korvastelino v3.0 - a\\_\\{x\\}\\^2 \"\\~\" \\{/=20 big\\}\n{/=8 S}")"},
      {"AMD Ryzen 9 7950X 16-Core Processor", "S",
       R"(set title "Korvastelino v3.0 - AMD Ryzen 9 7950X 16-Core Processor\n{/=8 S}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processorName);
    RunSettings settings = SampleSettings("t");
    settings.processorName = c.processorName;
    std::snprintf(settings.summaryLine, kNameFieldSize, "%s", c.summaryLine);
    // Index 17 is the title, the eighteenth line of the script.
    EXPECT_EQ(ScriptLines(settings)[17], c.titleLine);
  }
}

TEST(GnuplotScript, StopsAtTheFirstFailingWrite) {
  const RunSettings settings = SampleSettings("cut");
  const size_t total =
      WrittenText([&](FILE* out) { return WriteGnuplotCommands(out, settings); }).size();
  // Each room from 0 to one byte short of the whole script makes some write fail, so a result that
  // WriteGnuplotCommands left unchecked would show up as true for at least one room. With room for
  // total - 1 bytes it is the very last write that is refused.
  for (size_t room = 0; room < total; ++room) {
    std::string taken;
    FILE* out = OpenFailingStream(room, taken);
    EXPECT_FALSE(WriteGnuplotCommands(out, settings)) << "room for " << room << " of " << total;
    std::fclose(out);
  }
}

// The refusal has to come before the file is opened, since no script may be left behind. The
// message names the results file, which the plot command would have to quote.
TEST(GnuplotScript, RefusesANameWithALineEnd) {
  ScratchDirectory scratch;
  const RunSettings settings = SampleSettings("two\nlines");

  // Starts as the opposite of the expected result, so the false must come from the call.
  bool saved = true;
  const std::string console = CaptureStdout([&] { saved = WriteGnuplotScript(settings); });

  EXPECT_FALSE(saved);
  EXPECT_EQ(console,
            " Creating 'two\nlines.gpi' gnuplot script file... Failed! 'two\nlines.txt' holds a"
            " line end and cannot be named in a gnuplot script\n");
  EXPECT_FALSE(FileExists("two\nlines.gpi"));
}

// Quotes, backslashes and backquotes pass because they can be escaped, and tabs and form feeds
// pass too. A carriage return or newline is refused wherever it stands, even at the end.
TEST(GnuplotString, RefusesLineEndsOnly) {
  const struct {
    const char* text;
    bool fits;
  } cases[] = {
      {"", true},      {"a b;'\"\\`$|<", true}, {"\t\f\v", true},
      {"a\nb", false}, {"a\rb", false},         {"end\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FitsGnuplotString(c.text), c.fits) << c.text;
}

}  // namespace
