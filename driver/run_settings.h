#pragma once
// The settings of one benchmark run, read from the command line, and the
// command-line scan itself.

#include <cstdint>

enum class AccessMode : int32_t { Fixed = 0, Buffer = 1 };

// "Name vX.Y", from the top CMakeLists.txt's project() (driver/CMakeLists.txt).
inline constexpr const char* kProgramTitle = KORV_PROGRAM_TITLE;
inline constexpr const char* kDefaultBaseName = "Korvastelino64";
inline constexpr int kNameFieldSize = 256;
// Room for ".txt" and the terminator in a name field.
inline constexpr int kMaxBaseNameLength = kNameFieldSize - 5;

struct RunSettings {
  char textFileName[kNameFieldSize];
  char scriptFileName[kNameFieldSize];
  char imageFileName[kNameFieldSize];
  AccessMode readMode;
  AccessMode writeMode;
  int32_t runGnuplot;
  const char* dateStamp;
  const char* processorName;
  char summaryLine[kNameFieldSize];
};

const char* AccessModeName(AccessMode mode);

// 0 when a and b are equal with ASCII letter case ignored, otherwise the
// difference of the first pair of folded bytes that differ.
int CompareNoCase(const char* a, const char* b);

// Default names, the command-line scan and the extensions. Returns false,
// leaving the default names in place, when the base name is longer than
// kMaxBaseNameLength and so cannot be held in the name fields.
bool ReadCommandLine(int argc, const char* const* argv, RunSettings& settings);
