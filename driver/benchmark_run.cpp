/*
 * Runs the benchmark from start to end: it reads the settings, prints the head text, refuses
 * unusable output names, times both copy routines on each block size and writes the reports. The
 * settings and the global sTest carry the data between the steps: MeasureAll fills the counts and
 * seconds that WriteReports hands on. A refused name, a failed measurement or a failed report ends
 * the run with its own exit value.
 */
#include "driver/benchmark_run.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "driver/banner.h"
#include "driver/copy_window.h"
#include "driver/run_settings.h"
#include "driver/run_summary.h"
#include "driver/test_table.h"
#include "fastcopy/fast_copy.h"
#include "report/report.h"

namespace {

// main's results; the process sees them modulo 256.
constexpr int kExitDone = 0;
constexpr int kExitNoSourceBuffer = -1;       // 255
constexpr int kExitNoDestinationBuffer = -2;  // 254
constexpr int kExitBadOutputName = -3;        // 253
constexpr int kExitNoProcessorTime = -4;      // 252
constexpr int kExitReportFailed = -5;         // 251

constexpr unsigned char kSourceFill = 0xA5;

// memcpy is reached through a pointer the compiler cannot see through, so
// the baseline is always the library's routine and never an inlined copy.
CopyRoutine volatile gBaselineCopy = memcpy;

// Names the run cannot use; refused before any buffer is allocated.
const char* OutputNameProblem(bool nameFits, const RunSettings& settings) {
  if (!nameFits) return " Output name is longer than 251 characters!";
  if (!FitsGnuplotString(settings.textFileName)) {
    return " Output name must not contain a line end!";
  }
  char command[kCommandBufferSize];
  // The command is composed here only for its result; the text itself is dropped.
  if (settings.runGnuplot && !ComposeGnuplotCommand(settings.scriptFileName, command)) {
    return " Output name is too long for the gnuplot command!";
  }
  return nullptr;
}

// Returns false when the processor-time clock is unavailable.
bool MeasureAll(const CopyBuffers& buffers, const RunSettings& settings) {
  for (int k = 0; k < kTestCount; ++k) {
    TestRecord& record = sTest[k];
    // Integer division shows sizes below 1024 as 0 KB: the first test prints 0 KB(32 Bytes).
    std::printf(" -> Test %d/%d with %d KB(%d Bytes) size..\n", k + 1, kTestCount,
                static_cast<int>(record.size / 1024), static_cast<int>(record.size));
    // Both windows write straight into the record. With 20 sizes and two windows of at least 2
    // seconds each, a full run takes 80 seconds of processor time or more.
    if (!CopyWindow(record, gBaselineCopy, record.memcpyCount, record.memcpySeconds, buffers,
                    settings.readMode, settings.writeMode)) {
      return false;
    }
    std::fputs("     Baseline", stdout);
    if (!CopyWindow(record, FastCopy, record.fastCopyCount, record.fastCopySeconds, buffers,
                    settings.readMode, settings.writeMode)) {
      return false;
    }
    std::fputs("-FastCopy", stdout);
    std::fputs(" :: Done!\n\n", stdout);
  }
  return true;
}

int RunMeasurement(const RunSettings& settings) {
  uint8_t* source = new (std::nothrow) uint8_t[kCopyBufferSize];
  if (source == nullptr) {
    std::puts(" Could not allocate memory buffer(-1)!");
    return kExitNoSourceBuffer;
  }
  uint8_t* destination = new (std::nothrow) uint8_t[kCopyBufferSize];
  if (destination == nullptr) {
    std::puts(" Could not allocate memory buffer(-2)!");
    delete[] source;
    return kExitNoDestinationBuffer;
  }
  // Untouched pages would read from the kernel's shared zero page and fault
  // on first write inside the timed windows.
  std::memset(source, kSourceFill, kCopyBufferSize);
  std::memset(destination, 0, kCopyBufferSize);

  // The fields are filled by position and share one type, so a swapped pair would still compile.
  // Each end is one past the last byte, and CopyWindow takes the buffer sizes from end minus
  // start.
  const CopyBuffers buffers = {source, destination, source + kCopyBufferSize,
                               destination + kCopyBufferSize};
  const bool measured = MeasureAll(buffers, settings);
  delete[] source;
  delete[] destination;
  if (!measured) {
    // The leading line end closes the progress line, which is left open when the second window of
    // a test fails.
    std::puts("\n Processor time is not available (clock() failed)!");
    return kExitNoProcessorTime;
  }
  return kExitDone;
}

int WriteReports(const RunSettings& settings) {
  if (!WriteResultsFile(settings, sTest)) return kExitReportFailed;
  if (!WriteGnuplotScript(settings)) return kExitReportFailed;
  if (settings.runGnuplot) RunGnuplot(settings);
  return kExitDone;
}

}  // namespace

int RunBenchmark(int argc, const char* const* argv) {
  // Static storage starts at zero, which supplies the defaults that ReadCommandLine does not set
  // itself: fixed read, fixed write, no gnuplot.
  static RunSettings settings;
  const bool nameFits = ReadCommandLine(argc, argv, settings);
  // The summary line contains the access modes, so the command line must be read first.
  PrepareSummary(settings);
  BuildTestPlan(sTest);

  WriteBanner(stdout);
  PrintUsage();
  PrintSummary(settings);

  if (const char* problem = OutputNameProblem(nameFits, settings)) {
    std::puts(problem);
    return kExitBadOutputName;
  }
  const int measured = RunMeasurement(settings);
  if (measured != kExitDone) return measured;
  return WriteReports(settings);
}
