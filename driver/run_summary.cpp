/*
 * Collects the strings that describe a run and prints them. PrepareSummary must run before
 * PrintSummary. The dateStamp and processorName fields are borrowed pointers, not copies: the
 * first points into the static buffer here, which the next DateTimeStampOf call overwrites.
 */
#include "driver/run_summary.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cpu/cpu_info.h"

namespace {

constexpr int kDateStampSize = 80;
char gDateStamp[kDateStampSize];

// Without the cast, a char with its top bit set could reach isspace as a negative value, which is
// undefined.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

char* DateTimeStamp() { return DateTimeStampOf(std::time(nullptr)); }

char* DateTimeStampOf(time_t when) {
  std::strftime(gDateStamp, sizeof gDateStamp, "%Y-%m-%d.%X", std::localtime(&when));
  return gDateStamp;
}

char* TrimSpaces(char* text) {
  for (size_t end = std::strlen(text); end > 0 && IsSpace(text[end - 1]); --end) {
    text[end - 1] = '\0';
  }
  const char* first = text;
  while (*first != '\0' && IsSpace(*first)) ++first;
  // The ranges may overlap, hence memmove; the added 1 brings the terminator along. "  a b " ends
  // as "a b".
  std::memmove(text, first, std::strlen(first) + 1);
  return text;
}

void PrepareSummary(RunSettings& settings) {
  settings.dateStamp = DateTimeStamp();
  settings.processorName = TrimSpaces(CpuNameString());
  const uint64_t level4 = CacheSizeForLevel(4);
  const uint64_t level3 = CacheSizeForLevel(3);
  const uint64_t level2 = CacheSizeForLevel(2);
  const uint64_t level1 = CacheSizeForLevel(1);
  // A shift by 10 turns bytes into KB: 32768 becomes 32.
  std::snprintf(settings.summaryLine, sizeof settings.summaryLine,
                "Caches L1 %d KB, L2 %d KB, L3 %d KB, L4 %d KB - Mode %s read, %s write - "
                "Buffer %d MB",
                static_cast<int>(level1 >> 10), static_cast<int>(level2 >> 10),
                static_cast<int>(level3 >> 10), static_cast<int>(level4 >> 10),
                AccessModeName(settings.readMode), AccessModeName(settings.writeMode), 256);
}

void PrintSummary(const RunSettings& settings) {
  std::printf(" %s\n", settings.dateStamp);
  std::printf(" %s\n", settings.processorName);
  std::printf(" %s\n\n", settings.summaryLine);
}
