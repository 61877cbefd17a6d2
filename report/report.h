#pragma once
// The run's reports: the results text file, the gnuplot script and the run
// of gnuplot. Each writer prints its own console messages; a failure is
// printed as one line beginning " Failed!" in place of " Done!".

#include <cstdint>
#include <cstdio>

#include "driver/run_settings.h"
#include "driver/test_table.h"

inline constexpr int kCommandBufferSize = 256;

// The results table in the layout of the results file, head to trailer.
// Stops at the first write that fails and returns false, errno telling why.
bool WriteResults(FILE* out, const RunSettings& settings, const TestRecord (&table)[kTestCount]);

// Creates settings.textFileName ("wt", replacing it) with the results. When
// it cannot be created, written or closed, prints why, prints the results to
// the console instead, and returns false.
bool WriteResultsFile(const RunSettings& settings, const TestRecord (&table)[kTestCount]);

// The gnuplot script, its last line "exit" without a line end. Stops at the
// first write that fails and returns false, errno telling why.
bool WriteGnuplotCommands(FILE* out, const RunSettings& settings);

// Creates settings.scriptFileName ("wt", replacing it). On failure, also
// when a name holds a line end, prints why and returns false.
bool WriteGnuplotScript(const RunSettings& settings);

// "gnuplot " and scriptFileName as one single-quoted word for /bin/sh, so
// that none of its characters means anything to the shell. A name that
// gnuplot would not take for a plain file name ('-' starts an option, '<' a
// command to run; see NeedsDirectoryPrefixOnCommandLine) is passed as ./name. Returns
// false, leaving command empty, when the result does not fit the buffer; it
// is never cut.
bool ComposeGnuplotCommand(const char* scriptFileName, char (&command)[kCommandBufferSize]);

// True when text can be written into a gnuplot string literal and read back
// unchanged: it holds no line end (LF or CR).
bool FitsGnuplotString(const char* text);

// Runs gnuplot on the script through the command interpreter and prints the
// raw status that system() returned. What gnuplot does never fails the run.
void RunGnuplot(const RunSettings& settings);
