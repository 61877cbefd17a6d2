/*
 * Checks how ReadCommandLine turns arguments into RunSettings and how CompareNoCase orders two
 * strings. Scan puts a program name in front of the arguments and starts from zeroed settings each
 * time, so that no case depends on another. The tables hold one row per rule or edge case, and the
 * length test goes one character past the limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_settings.h"

namespace {

struct ScanCase {
  std::vector<const char*> args;  // after the program name
  const char* textName;
  AccessMode readMode;
  AccessMode writeMode;
  int runGnuplot;
};

// The settings come back even when the scan reports failure, so that a test can see which names
// they then hold; fits receives the verdict. Unlike the argv of main, this vector has no null
// pointer at its end, so the scan has to go by the count.
RunSettings Scan(const std::vector<const char*>& args, bool* fits = nullptr) {
  std::vector<const char*> argv = {"korvastelino"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunSettings settings{};
  const bool ok = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), settings);
  if (fits != nullptr) *fits = ok;
  return settings;
}

TEST(ReadCommandLine, OptionsNamesAndOrder) {
  const AccessMode F = AccessMode::Fixed;
  const AccessMode B = AccessMode::Buffer;
  // An option counts only when the whole argument matches, so "-frx" and "-fr " become base names.
  // For each mode the last option wins: "-br" then "-fr" ends as Fixed. The extension is added
  // even to a name that has one, giving "out.txt.txt".
  const ScanCase cases[] = {
      {{}, "Korvastelino64.txt", F, F, 0},
      {{"-bw", "-gplot"}, "Korvastelino64.txt", F, B, 1},
      {{"-FR", "-Br", "-GPLOT"}, "Korvastelino64.txt", B, F, 1},
      {{"-BW", "-Gplot"}, "Korvastelino64.txt", F, B, 1},
      {{"-frx"}, "-frx.txt", F, F, 0},
      {{"-x"}, "-x.txt", F, F, 0},
      {{"-fr "}, "-fr .txt", F, F, 0},
      {{"a", "b"}, "b.txt", F, F, 0},
      {{"-br", "-fr"}, "Korvastelino64.txt", F, F, 0},
      {{"-fr", "-br"}, "Korvastelino64.txt", B, F, 0},
      {{"-bw", "-fw"}, "Korvastelino64.txt", F, F, 0},
      {{""}, ".txt", F, F, 0},
      {{"out.txt"}, "out.txt.txt", F, F, 0},
      {{"my run", "-br", "-bw"}, "my run.txt", B, B, 0},
  };
  for (const ScanCase& c : cases) {
    std::string label;
    // The brackets keep empty arguments and trailing blanks visible in a failure: [] or [-fr ].
    for (const char* a : c.args) label += std::string("[") + a + "]";
    SCOPED_TRACE(label);
    const RunSettings s = Scan(c.args);
    EXPECT_STREQ(s.textFileName, c.textName);
    EXPECT_EQ(s.readMode, c.readMode);
    EXPECT_EQ(s.writeMode, c.writeMode);
    EXPECT_EQ(s.runGnuplot, c.runGnuplot);
  }
}

TEST(ReadCommandLine, ThreeNamesShareTheBaseName) {
  const RunSettings s = Scan({"run 1"});
  EXPECT_STREQ(s.textFileName, "run 1.txt");
  EXPECT_STREQ(s.scriptFileName, "run 1.gpi");
  EXPECT_STREQ(s.imageFileName, "run 1.png");
  const RunSettings empty = Scan({""});
  EXPECT_STREQ(empty.scriptFileName, ".gpi");
  EXPECT_STREQ(empty.imageFileName, ".png");
}

TEST(ReadCommandLine, BaseNameLengthLimit) {
  // The limit counts the base name alone: a name of exactly this length must still take its
  // extension.
  const std::string longest(kMaxBaseNameLength, 'n');
  const std::string tooLong(kMaxBaseNameLength + 1, 'n');
  bool fits = false;

  RunSettings s = Scan({longest.c_str()}, &fits);
  EXPECT_TRUE(fits);
  EXPECT_EQ(std::string(s.textFileName), longest + ".txt");

  s = Scan({tooLong.c_str()}, &fits);
  EXPECT_FALSE(fits);
  EXPECT_STREQ(s.textFileName, "Korvastelino64.txt") << "a name that cannot fit is never cut";

  // Only the last free argument counts.
  Scan({tooLong.c_str(), "short"}, &fits);
  EXPECT_TRUE(fits);
  // With the order reversed, the short name that came first does not rescue the scan.
  Scan({"short", tooLong.c_str()}, &fits);
  EXPECT_FALSE(fits);
}

TEST(CompareNoCase, Table) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // -1, 0, 1
  };
  // Folding by setting bit 0x20 on every byte would make "@" (0x40) equal to "`" (0x60). With
  // signed bytes "\xE4" would be -28 and sort before "a" (97); unsigned it is 228.
  const Case cases[] = {
      {"-gplot", "-GPLOT", 0},
      {"-GpLoT", "-gplot", 0},
      {"", "", 0},
      {"-fr", "-fw", -1},
      {"-fw", "-fr", 1},
      {"-fr", "-fr ", -1},  // the NUL of the first meets the blank
      {"-fr ", "-fr", 1},
      {"@", "`", -1},       // differ only in 0x20 but are not letters
      {"[", "{", -1},
      {"\xC4", "\xE4", -1},  // bytes above 127 do not fold
      {"\xE4", "a", 1},      // compared as unsigned bytes
      {"B", "a", 1},         // folded before subtracting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = CompareNoCase(c.a, c.b);
    // Reduces a difference of any size to its sign: -32 becomes 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(CompareNoCase("B", "a"), 'b' - 'a');
  // The result is the difference of the first folded bytes that differ, here the ending NUL minus
  // the blank, 0 - 32.
  EXPECT_EQ(CompareNoCase("-fr", "-fr "), -' ');
}

}  // namespace
