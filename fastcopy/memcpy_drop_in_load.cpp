// What libkorvastelino-memcpy.so does as it is loaded, before the program's
// main: the variant is chosen while the process is most likely still on one
// thread (FastCopy's first call writes its choice without a lock), and a
// process asked to leaves a mark that the drop-in was loaded.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "fastcopy/fast_copy.h"

namespace {

// KORV_MEMCPY_MARK=FILE: each process that loads the library appends its
// process id and a line end to FILE (scripts/ab counts them). Ignored in
// secure-execution mode, where the environment is not the caller's to trust.
void LeaveLoadMark() {
  const char* path = secure_getenv("KORV_MEMCPY_MARK");
  if (path == nullptr || path[0] == '\0') return;
  char line[24];
  char* at = line + sizeof line;
  *--at = '\n';
  for (uint64_t id = static_cast<uint64_t>(getpid());; id /= 10) {
    *--at = static_cast<char>('0' + id % 10);
    if (id < 10) break;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: lines of concurrent processes do not interleave.
  const ssize_t written = write(fd, at, static_cast<size_t>(line + sizeof line - at));
  (void)written;
  close(fd);
}

__attribute__((constructor)) void AtLoad() {
  char unused = 0;
  FastCopy(&unused, &unused, 0);
  LeaveLoadMark();
}

}  // namespace
