#include <cstdint>
#include <cstdio>

#include "driver/banner.h"
#include "report/output_file.h"
#include "report/report.h"

namespace {

constexpr float kPerKilo = 0.0009765625f;  // 1/1024, so a MB is 1048576 bytes

constexpr const char* kColumnHeader =
    "  MemBlock     memcpy        MMX      MMX(NTS)       SSE         AVX         AMD     "
    "FastCopy\n";
constexpr const char* kColumnUnderline =
    " ----------  ----------  ----------  ----------  ----------  ----------  ----------  "
    "----------\n\n";
constexpr const char* kRateFormat =
    "    %5.0f       %5.0f       %5.0f       %5.0f       %5.0f       %5.0f       %5.0f\n";
constexpr const char* kTrailer = "\n\n Results are in MB/s\n";

// Keeps a value in its register as if unknown, so the rate below is always
// computed at run time, in 32-bit float and in its written order. Folded at
// compile time, the 0/0 of an unmeasured column would be the positive NaN,
// while the processor's own is negative and prints as "-nan".
inline float Opaque(float value) {
  asm("" : "+x"(value));
  return value;
}

float Rate(uint64_t size, uint64_t count, float seconds) {
  const float megabytes = Opaque(static_cast<float>(size)) * kPerKilo * kPerKilo;
  const float copies = Opaque(static_cast<float>(count));
  return (megabytes * copies) / Opaque(seconds);
}

bool WriteSizeLabel(FILE* out, uint64_t size) {
  if (size < 1024) return std::fprintf(out, "  %6.0dB  ", static_cast<int32_t>(size)) >= 0;
  if (size < 1048576) return std::fprintf(out, " %6.0dKB  ", static_cast<int32_t>(size >> 10)) >= 0;
  return std::fprintf(out, " %6.0dMB  ", static_cast<int32_t>(size >> 20)) >= 0;
}

bool WriteRow(FILE* out, const TestRecord& record) {
  const uint64_t size = record.size;
  return WriteSizeLabel(out, size) &&
         std::fprintf(
             out, kRateFormat,
             static_cast<double>(Rate(size, record.memcpyCount, record.memcpySeconds)),
             static_cast<double>(Rate(size, record.mmxCount, record.mmxSeconds)),
             static_cast<double>(Rate(size, record.mmxNtsCount, record.mmxNtsSeconds)),
             static_cast<double>(Rate(size, record.sseCount, record.sseSeconds)),
             static_cast<double>(Rate(size, record.avxCount, record.avxSeconds)),
             static_cast<double>(Rate(size, record.amdCount, record.amdSeconds)),
             static_cast<double>(Rate(size, record.fastCopyCount, record.fastCopySeconds))) >= 0;
}

}  // namespace

bool WriteResults(FILE* out, const RunSettings& settings, const TestRecord (&table)[kTestCount]) {
  if (!WriteBanner(out) || std::fprintf(out, " %s\n", settings.dateStamp) < 0 ||
      std::fprintf(out, " %s\n", settings.processorName) < 0 ||
      std::fprintf(out, " %s\n\n", settings.summaryLine) < 0 ||
      std::fputs(kColumnHeader, out) < 0 || std::fputs(kColumnUnderline, out) < 0) {
    return false;
  }
  for (const TestRecord& record : table) {
    if (!WriteRow(out, record)) return false;
  }
  return std::fputs(kTrailer, out) >= 0;
}

bool WriteResultsFile(const RunSettings& settings, const TestRecord (&table)[kTestCount]) {
  std::printf(" Creating '%s' with all results...", settings.textFileName);
  OutputFile file;
  bool saved = CreateOutputFile(settings.textFileName, file);
  if (saved) saved = FinishOutputFile(file, WriteResults(file.stream, settings, table));
  // The measurement took minutes; its figures must not be lost with the file.
  if (!saved) WriteResults(stdout, settings, table);
  return saved;
}
