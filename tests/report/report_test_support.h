#pragma once
// Temporary directories, captured console output, failing streams and
// sample runs for the report tests.

#include <cstdio>
#include <functional>
#include <string>

#include "driver/run_settings.h"
#include "driver/test_table.h"

// A fresh empty directory that removes itself, and the test's working
// directory while it lives (gnuplot resolves the script's names there).
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  std::string path;
  std::string previousDirectory;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
// Whether the working directory holds an entry whose name begins so.
bool AnyFileStartsWith(const std::string& prefix);

// What run printed on standard output, including what child processes it
// started printed there.
std::string CaptureStdout(const std::function<void()>& run);

// An unbuffered stream that takes `room` bytes and then fails every write
// with ENOSPC. Returns what it took in taken.
FILE* OpenFailingStream(size_t room, std::string& taken);

// What write puts into a stream with unlimited room.
std::string WrittenText(const std::function<bool(FILE*)>& write);

// Settings as main leaves them for the base name, with fixed summary texts.
RunSettings SampleSettings(const std::string& baseName);

// A table with the plan's sizes and easily checked rates: memcpy
// 400 * (20 - k) MB/s and FastCopy 128 * (k + 1) MB/s in row k.
void FillSampleTable(TestRecord (&table)[kTestCount]);

// Full path of program on PATH, or empty.
std::string FindOnPath(const char* program);

// Width and height from a PNG file's header; false when it is no PNG.
bool ReadPngSize(const std::string& path, unsigned& width, unsigned& height);
