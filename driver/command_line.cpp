/*
 * Turns the command line into RunSettings. ReadCommandLine starts from the default base name,
 * compares each argument with the options through CompareNoCase, takes anything else as the output
 * name and adds the three extensions last. Later arguments override earlier ones, and the access
 * modes and the gnuplot flag keep the caller's values when no option sets them.
 */
#include <cstring>

#include "driver/run_settings.h"

namespace {

unsigned char FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void SetNames(RunSettings& settings, const char* baseName) {
  std::strcpy(settings.textFileName, baseName);
  std::strcpy(settings.scriptFileName, baseName);
  std::strcpy(settings.imageFileName, baseName);
}

}  // namespace

const char* AccessModeName(AccessMode mode) { return mode == AccessMode::Buffer ? "buffer" : "fixed"; }

int CompareNoCase(const char* a, const char* b) {
  // The letter test below also keeps the scan inside the strings: a space and a terminator differ
  // by 0x20 too, and would otherwise count as equal.
  for (;; ++a, ++b) {
    const unsigned char ca = static_cast<unsigned char>(*a);
    const unsigned char cb = static_cast<unsigned char>(*b);
    if (ca == cb) {
      if (ca == '\0') return 0;
      continue;
    }
    // Only letters fold: '@' and '`' also differ by 0x20 but are not a pair.
    if (IsLetter(ca) && (ca ^ cb) == 0x20) continue;
    return FoldCase(ca) - FoldCase(cb);
  }
}

bool ReadCommandLine(int argc, const char* const* argv, RunSettings& settings) {
  SetNames(settings, kDefaultBaseName);
  bool nameFits = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (CompareNoCase(arg, "-fr") == 0) {
      settings.readMode = AccessMode::Fixed;
    } else if (CompareNoCase(arg, "-br") == 0) {
      settings.readMode = AccessMode::Buffer;
    } else if (CompareNoCase(arg, "-fw") == 0) {
      settings.writeMode = AccessMode::Fixed;
    } else if (CompareNoCase(arg, "-bw") == 0) {
      settings.writeMode = AccessMode::Buffer;
    } else if (CompareNoCase(arg, "-gplot") == 0) {
      settings.runGnuplot = 1;
    } else if (std::strlen(arg) > static_cast<size_t>(kMaxBaseNameLength)) {
      // A later name that fits still replaces it, as any later name does.
      nameFits = false;
    } else {
      SetNames(settings, arg);
      nameFits = true;
    }
  }
  // A base name of 251 characters, 4 for the extension and the terminator fill the 256 bytes
  // exactly.
  std::strcat(settings.textFileName, ".txt");
  std::strcat(settings.scriptFileName, ".gpi");
  std::strcat(settings.imageFileName, ".png");
  return nameFits;
}
