/*
 * Gives the report tests their surroundings: a private working directory, captured output, streams
 * that fail on demand and settings with known values. The working directory and standard output
 * belong to the whole process, so the helpers that redirect them put them back afterwards. The
 * in-memory streams are glibc cookie streams whose sink appends to a string owned by the caller.
 */
#include "report_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDirectory::ScratchDirectory() {
  std::string pattern = std::filesystem::temp_directory_path() / "korv-report-XXXXXX";
  // mkdtemp replaces the X characters inside pattern itself, so it needs a writable buffer.
  path = mkdtemp(pattern.data());
  previousDirectory = std::filesystem::current_path();
  std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory() {
  // Leaves the directory before deleting it, so the process is not left in one that no longer
  // exists.
  std::filesystem::current_path(previousDirectory);
  std::filesystem::remove_all(path);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool AnyFileStartsWith(const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string CaptureStdout(const std::function<void()>& run) {
  char name[] = "/tmp/korv-stdout-XXXXXX";
  const int capture = mkstemp(name);
  // Text buffered earlier must go to the real output before the switch, and the text of run into
  // the capture file before the switch back. Redirecting the descriptor rather than the stdio
  // stream is what also catches child processes.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(capture, STDOUT_FILENO);
  run();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(capture);
  std::string text = ReadFile(name);
  unlink(name);
  return text;
}

namespace {

struct FailingSink {
  size_t room;
  // Belongs to the caller and must outlive the stream.
  std::string* taken;
};

ssize_t WriteToSink(void* cookie, const char* data, size_t size) {
  FailingSink& sink = *static_cast<FailingSink*>(cookie);
  // A write is taken whole or not at all. With room for 10 bytes and 8 taken, a write of 3 is
  // refused, yet a later one of 2 still fits.
  if (sink.taken->size() + size > sink.room) {
    errno = ENOSPC;
    return -1;
  }
  sink.taken->append(data, size);
  return static_cast<ssize_t>(size);
}

// Runs from fclose, so a stream that is never closed leaks its sink.
int CloseSink(void* cookie) {
  delete static_cast<FailingSink*>(cookie);
  return 0;
}

}  // namespace

FILE* OpenFailingStream(size_t room, std::string& taken) {
  taken.clear();
  cookie_io_functions_t functions = {nullptr, WriteToSink, nullptr, CloseSink};
  FILE* stream = fopencookie(new FailingSink{room, &taken}, "w", functions);
  // Without buffering each write meets the sink at once, and the caller sees the failure at that
  // call instead of at fclose.
  setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

std::string WrittenText(const std::function<bool(FILE*)>& write) {
  std::string taken;
  // The largest size_t serves as unlimited room.
  FILE* stream = OpenFailingStream(static_cast<size_t>(-1), taken);
  const bool written = write(stream);
  std::fclose(stream);
  return written ? taken : "(write failed)";
}

// Names longer than their field are cut by snprintf.
RunSettings SampleSettings(const std::string& baseName) {
  RunSettings settings = {};
  std::snprintf(settings.textFileName, kNameFieldSize, "%s.txt", baseName.c_str());
  std::snprintf(settings.scriptFileName, kNameFieldSize, "%s.gpi", baseName.c_str());
  std::snprintf(settings.imageFileName, kNameFieldSize, "%s.png", baseName.c_str());
  settings.dateStamp = "2015-03-05.09:07:03";
  settings.processorName = "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz";
  std::snprintf(settings.summaryLine, kNameFieldSize, "%s",
                "Caches L1 32 KB, L2 256 KB, L3 8192 KB, L4 0 KB - Mode fixed read, fixed write - "
                "Buffer 256 MB");
  return settings;
}

void FillSampleTable(TestRecord (&table)[kTestCount]) {
  // Fills in the sizes first; the loop then sets just counts and times.
  BuildTestPlan(table);
  for (int k = 0; k < kTestCount; ++k) {
    // Row k copies 2^(k-15) MB per copy; these counts keep every product
    // exact in float.
    const uint64_t perMegabyte = uint64_t{1} << (20 - k);
    // In each row perMegabyte copies move 32 MB. For row 0 that gives 32 * 25 * 20 = 16000 MB in 2
    // seconds, or 8000 MB/s, and for FastCopy 320 MB in 2.5 seconds, or 128 MB/s.
    table[k].memcpyCount = perMegabyte * 25 * (20 - k);
    table[k].memcpySeconds = 2.0f;
    table[k].fastCopyCount = perMegabyte * 10 * (k + 1);
    table[k].fastCopySeconds = 2.5f;
  }
}

std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty entry in PATH means the current directory.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool ReadPngSize(const std::string& path, unsigned& width, unsigned& height) {
  const std::string data = ReadFile(path);
  // The 24 bytes are the signature (8), the chunk length and type (4 each), the width at 16 and
  // the height at 20. On false, width and height keep their old values.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      data.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  auto bigEndian = [&](size_t at) {
    unsigned value = 0;
    // The cast keeps bytes above 127 from being sign-extended over the higher bits. The bytes 0,
    // 0, 3, 32 give 3 * 256 + 32 = 800.
    for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(data[i]);
    return value;
  };
  width = bigEndian(16);
  height = bigEndian(20);
  return true;
}
