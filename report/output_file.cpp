#include "report/output_file.h"

#include <cerrno>
#include <cstring>

namespace {

// A failed stdio call does not always set errno; "Success" would be a
// confusing reason.
const char* ErrorReason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

}  // namespace

bool CreateOutputFile(const char* name, OutputFile& file) {
  errno = 0;
  file.name = name;
  file.stream = std::fopen(name, "wt");
  if (file.stream == nullptr) {
    std::printf(" Failed! Could not create '%s': %s\n", name, ErrorReason(errno));
    return false;
  }
  // A successful fopen may leave errno set; a later failing write that sets
  // none must not be blamed on it.
  errno = 0;
  return true;
}

bool FinishOutputFile(OutputFile& file, bool written) {
  int error = errno;
  // Buffered data may fail only here, when it finally goes to the device.
  if (written && std::fflush(file.stream) != 0) {
    written = false;
    error = errno;
  }
  errno = 0;
  if (std::fclose(file.stream) != 0 && written) {
    written = false;
    error = errno;
  }
  file.stream = nullptr;
  if (!written) {
    std::printf(" Failed! Could not write '%s': %s\n", file.name, ErrorReason(error));
    return false;
  }
  std::puts(" Done!");
  return true;
}
