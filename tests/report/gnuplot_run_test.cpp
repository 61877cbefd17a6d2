/*
 * Checks the shell command built for gnuplot and what running it prints and passes on. The first
 * tests call ComposeGnuplotCommand directly, for its quoting and for the limit of the command
 * buffer. The fixture tests go through RunGnuplot with PATH cut down to a scratch bin directory,
 * where a stub shell script writes its arguments to a file. The captured console text and that
 * file together show whether a command ran and what it received.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

// The name goes between single quotes, and a quote inside it becomes '\'' (close, escaped quote,
// reopen). A name that starts with a quote, < or - also gets ./ in front, while one starting with
// a dot stays as it is.
TEST(GnuplotCommand, QuotesTheScriptNameAsOneShellWord) {
  const struct {
    const char* scriptName;
    const char* command;
  } cases[] = {
      {"Korvastelino64.gpi", "gnuplot 'Korvastelino64.gpi'"},
      {"my run; it's.gpi", R"(gnuplot 'my run; it'\''s.gpi')"},
      {"a $(x) `y` \"z\" \\.gpi", R"(gnuplot 'a $(x) `y` "z" \.gpi')"},
      {"''.gpi", R"(gnuplot './'\'''\''.gpi')"},
      {"<touch pwned.gpi", "gnuplot './<touch pwned.gpi'"},
      {"-persist.gpi", "gnuplot './-persist.gpi'"},
      {".gpi", "gnuplot '.gpi'"},
  };
  for (const auto& c : cases) {
    char command[kCommandBufferSize];
    EXPECT_TRUE(ComposeGnuplotCommand(c.scriptName, command)) << c.scriptName;
    EXPECT_STREQ(command, c.command);
  }
}

// The fixed parts take 11 bytes, so 245 remain for the quoted name. Sixty quotes need 240 plus 2
// for the ./ and fit with 242; sixty-one need 246 and are refused.
TEST(GnuplotCommand, RefusesWhatDoesNotFitInsteadOfCuttingIt) {
  // "gnuplot '", the name, "'" and the terminator share 256 bytes; each
  // quote of the name takes four.
  const struct {
    std::string scriptName;
    bool fits;
  } cases[] = {
      {std::string(245, 'a'), true},       {std::string(246, 'a'), false},
      {std::string(60, '\''), true},       {std::string(61, '\''), false},  // with ./ in front
      {"a" + std::string(61, '\''), true}, {"a" + std::string(62, '\''), false},
      {"-" + std::string(242, 'a'), true}, {"-" + std::string(243, 'a'), false},
      {std::string(255, 'a'), false},
  };
  for (const auto& c : cases) {
    char command[kCommandBufferSize];
    // Filled with nonzero bytes, so the empty string expected after a refusal has to be written by
    // the call.
    std::memset(command, 'x', sizeof command);
    EXPECT_EQ(ComposeGnuplotCommand(c.scriptName.c_str(), command), c.fits)
        << c.scriptName.size() << " bytes";
    if (c.fits) {
      EXPECT_EQ(command[std::strlen(command) - 1], '\'');
    } else {
      EXPECT_STREQ(command, "");
    }
  }
}

// A stand-in gnuplot first on PATH that records its arguments.
class GnuplotRun : public ::testing::Test {
 protected:
  // The scratch bin replaces the whole PATH, so a test that installs no stub finds no gnuplot even
  // on a machine that has one. The relative mkdir works because scratch_ is constructed before
  // SetUp and has already changed the working directory.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    mkdir("bin", 0755);
    setenv("PATH", (scratch_.path + "/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // The first printf truncates the arguments file and writes the argument count; the loop then
  // appends one argument per line.
  void InstallStub(int exitStatus) {
    WriteFile("bin/gnuplot",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$#\" > '" +
                  scratch_.path +
                  "/arguments'\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                  scratch_.path +
                  "/arguments'; done\n"
                  "echo '[gnuplot]'\n"
                  "exit " +
                  std::to_string(exitStatus) + "\n");
    chmod("bin/gnuplot", 0755);
  }

  std::string Run(const RunSettings& settings) {
    return CaptureStdout([&] { RunGnuplot(settings); });
  }

  ScratchDirectory scratch_;
  std::string savedPath_;
};

TEST_F(GnuplotRun, GnuplotGetsTheScriptNameAsItsOnlyArgument) {
  InstallStub(0);
  const struct {
    const char* baseName;
    const char* argument;
  } cases[] = {
      {"my run; it's \"x\"", "my run; it's \"x\".gpi"},
      {"a;touch pwned", "a;touch pwned.gpi"},
      {"$(touch pwned)", "./$(touch pwned).gpi"},
      {"<touch pwned", "./<touch pwned.gpi"},
      {"`touch pwned`", "`touch pwned`.gpi"},
      {"x' ; touch pwned ; '", "x' ; touch pwned ; '.gpi"},
      {"back\\slash && touch pwned", "back\\slash && touch pwned.gpi"},
      {"-persist", "./-persist.gpi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseName);
    const RunSettings settings = SampleSettings(c.baseName);
    // Otherwise the record of the previous case could stand in for a stub that never ran.
    std::remove("arguments");

    // The stub's own line has to come after the progress message, so RunGnuplot must flush its
    // text before the child process writes to the same descriptor.
    EXPECT_EQ(Run(settings), " Executing gnuplot application for generating '" +
                                 std::string(settings.imageFileName) +
                                 "'...[gnuplot]\n(ret:0) Done!\n");
    EXPECT_EQ(ReadFile("arguments"), "1\n" + std::string(c.argument) + "\n");
    EXPECT_FALSE(AnyFileStartsWith("pwned"));
  }
}

TEST_F(GnuplotRun, PrintsTheRawStatusOfAFailingGnuplot) {
  InstallStub(3);
  // The number is the wait status, which holds the exit code in its second byte: 3 * 256 = 768.
  EXPECT_EQ(Run(SampleSettings("out")),
            " Executing gnuplot application for generating 'out.png'...[gnuplot]\n"
            "(ret:768) Done!\n");
}

// No stub is installed here. The shell exits with 127 for a command it cannot find, and 127 * 256
// = 32512.
TEST_F(GnuplotRun, PrintsTheShellsStatusWhenGnuplotIsMissing) {
  EXPECT_EQ(Run(SampleSettings("out")),
            " Executing gnuplot application for generating 'out.png'...(ret:32512) Done!\n");
}

TEST_F(GnuplotRun, RunsNothingForANameTooLongForTheCommand) {
  InstallStub(0);
  // With .gpi the script name is 250 bytes long, over the 245 that fit.
  const std::string baseName(246, 'n');

  EXPECT_EQ(Run(SampleSettings(baseName)),
            " Failed! '" + baseName + ".gpi' is too long for the gnuplot command line\n");
  EXPECT_FALSE(FileExists("arguments"));
}

}  // namespace
