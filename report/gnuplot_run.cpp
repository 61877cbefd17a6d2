#include <cstdio>
#include <cstdlib>

#include "report/gnuplot_literals.h"
#include "report/report.h"

bool ComposeGnuplotCommand(const char* scriptFileName, char (&command)[kCommandBufferSize]) {
  int length = 0;
  bool fits = true;
  auto append = [&](const char* text) {
    for (; *text != '\0' && fits; ++text) {
      // One byte stays for the terminator.
      fits = length < kCommandBufferSize - 1;
      if (fits) command[length++] = *text;
    }
  };
  append("gnuplot '");
  // gnuplot would take "-name" for an option and run "<name" as a command.
  if (NeedsDirectoryPrefixOnCommandLine(scriptFileName)) append("./");
  // Inside single quotes /bin/sh gives no character a meaning; a quote of
  // the name closes them, is written escaped, and opens them again.
  for (const char* c = scriptFileName; *c != '\0' && fits; ++c) {
    const char single[2] = {*c, '\0'};
    append(*c == '\'' ? "'\\''" : single);
  }
  append("'");
  command[fits ? length : 0] = '\0';
  return fits;
}

void RunGnuplot(const RunSettings& settings) {
  char command[kCommandBufferSize];
  if (!ComposeGnuplotCommand(settings.scriptFileName, command)) {
    std::printf(" Failed! '%s' is too long for the gnuplot command line\n",
                settings.scriptFileName);
    return;
  }
  std::printf(" Executing gnuplot application for generating '%s'...", settings.imageFileName);
  // gnuplot writes to the same console; our text must come first.
  std::fflush(stdout);
  const int status = std::system(command);
  std::printf("(ret:%d) Done!\n", status);
}
