#pragma once
// The run's reports: the results text file, the gnuplot script and the run
// of gnuplot. Each writer prints its own console messages.

#include <cstdint>
#include <cstdio>

#include "driver/run_settings.h"
#include "driver/test_table.h"

inline constexpr int kCommandBufferSize = 256;

// The results table in the layout of the results file, head to trailer.
// Returns false when a write to out fails.
bool WriteResults(FILE* out, const RunSettings& settings, const TestRecord (&table)[kTestCount]);

// Creates settings.textFileName with the results. On failure prints why,
// prints the results to the console instead, and returns false.
bool WriteResultsFile(const RunSettings& settings, const TestRecord (&table)[kTestCount]);

// Creates settings.scriptFileName. On failure prints why and returns false.
bool WriteGnuplotScript(const RunSettings& settings);

// Composes the command that runs gnuplot on scriptFileName, quoted for the
// command interpreter. Returns false, leaving command empty, when it does
// not fit the buffer.
bool ComposeGnuplotCommand(const char* scriptFileName, char (&command)[kCommandBufferSize]);

// True when text can be written into a gnuplot string literal (it holds no
// line end).
bool FitsGnuplotString(const char* text);

// Runs gnuplot on the script through the command interpreter and prints the
// raw status that system() returned.
void RunGnuplot(const RunSettings& settings);
