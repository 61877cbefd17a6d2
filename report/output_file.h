#pragma once
// Creating, finishing and failing an output file, with the console messages
// that go with each.

#include <cstdio>

struct OutputFile {
  FILE* stream;
  const char* name;
};

// Creates name for writing in text mode, replacing any file of that name.
// When it cannot, prints " Failed! Could not create '<name>': <reason>" and
// returns false.
bool CreateOutputFile(const char* name, OutputFile& file);

// Flushes and closes the file once its contents are written; written is false
// when a write failed, with errno still telling why. Prints " Done!" or
// " Failed! Could not write '<name>': <reason>" and returns whether the whole
// file reached its destination.
bool FinishOutputFile(OutputFile& file, bool written);
