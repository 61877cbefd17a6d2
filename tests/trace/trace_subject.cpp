// A program for the tests of scripts/trace: each mode makes copies of sizes
// and alignments that nothing else in a process uses, then ends in its own
// way, and prints what it did so that the output with and without the trace
// can be compared.
//
// Usage: trace_subject MODE [ARG...]
//   counts           the fixed set of copies below, exit 0 (and, always, one
//                    copy of 2999 bytes at load, before the trace's constructor)
//   threads N        N threads, each 10000 copies of 1234 bytes
//   fork             a child makes 500 copies of 2002 bytes, the parent 300
//   exec             100 copies of 1501 bytes, then exec "counts"
//   signal NAME      200 copies of 2500 bytes, then ends by SIGPIPE or SIGSEGV
//   exit N           150 copies of 1700 bytes, then _exit(N)
//   no-stderr        closes standard error, 250 copies of 1900 bytes, exit 0
//   args ARG...      prints its arguments and LD_PRELOAD's last word
//   touch FILE       creates FILE
//   edges            3 copies of each size at the edges of the classes above
//                    the exact sizes: 4096, 4097, 8192, 8193, 16384, 16385
//   overlap          16 memcpy calls whose ranges overlap, 4 whose do not
//   errno            a child sets errno, makes 1 copy of 2222 bytes and says
//                    whether errno still holds what it set
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

unsigned char EarlyCopiedByte();
extern "C" void* __memcpy_chk(void*, const void*, size_t, size_t);
extern "C" void* __memmove_chk(void*, const void*, size_t, size_t);
extern "C" void* __mempcpy_chk(void*, const void*, size_t, size_t);

namespace {

// Through pointers, so that the compiler cannot inline the copies.
void* (*volatile copyRoutine)(void*, const void*, size_t) = memcpy;
void* (*volatile moveRoutine)(void*, const void*, size_t) = memmove;
void* (*volatile pcopyRoutine)(void*, const void*, size_t) = mempcpy;
void* (*volatile checkedCopy)(void*, const void*, size_t, size_t) = __memcpy_chk;
void* (*volatile checkedMove)(void*, const void*, size_t, size_t) = __memmove_chk;
void* (*volatile checkedPcopy)(void*, const void*, size_t, size_t) = __mempcpy_chk;

alignas(64) unsigned char source[1 << 20];
alignas(64) unsigned char destination[1 << 20];

unsigned Checksum() {
  unsigned sum = 0;
  for (size_t i = 0; i < 4096; ++i) sum = sum * 31 + destination[i];
  return sum;
}

void Copies(int count, size_t size, size_t destinationOffset = 0, size_t sourceOffset = 0) {
  for (int i = 0; i < count; ++i) {
    source[sourceOffset + size % 97] = static_cast<unsigned char>(i);
    copyRoutine(destination + destinationOffset, source + sourceOffset, size);
  }
}

// The counts the tests expect, routine by routine.
void FixedSet() {
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
  Copies(1000, 3001, 17, 43);
  for (int i = 0; i < 40; ++i) moveRoutine(destination + 10, destination, 333);       // overlap
  for (int i = 0; i < 60; ++i) moveRoutine(destination + 4000, destination, 333);     // apart
  for (int i = 0; i < 7; ++i) checkedCopy(destination, source, 777777, sizeof destination);
  for (int i = 0; i < 11; ++i) checkedMove(destination, source + 1, 3333, sizeof destination);
  for (int i = 0; i < 13; ++i) pcopyRoutine(destination + 1, source, 0);
  for (int i = 0; i < 17; ++i) checkedPcopy(destination, source, 4096, 4096);
  std::printf("counts %u %u\n", Checksum(), EarlyCopiedByte());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (std::strcmp(mode, "counts") == 0) {
    FixedSet();
  } else if (std::strcmp(mode, "threads") == 0 && argc == 3) {
    std::vector<std::thread> threads;
    for (int t = 0; t < std::atoi(argv[2]); ++t)
      threads.emplace_back([t] {
        static thread_local unsigned char from[1234], to[1234];
        for (int i = 0; i < 10000; ++i) {
          from[i % 1234] = static_cast<unsigned char>(t + i);
          copyRoutine(to, from, sizeof to);
        }
      });
    for (auto& t : threads) t.join();
    std::printf("threads %s\n", argv[2]);
  } else if (std::strcmp(mode, "fork") == 0) {
    pid_t child = fork();
    if (child == 0) {
      Copies(500, 2002);
      std::printf("child %u\n", Checksum());
      _exit(0);
    }
    Copies(300, 2002);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("parent %u child status %d\n", Checksum(), status);
  } else if (std::strcmp(mode, "errno") == 0) {
    // A child's first copy is where the trace opens the child's own counts
    // file: whatever befalls that, errno is the program's.
    pid_t child = fork();
    if (child == 0) {
      errno = ERANGE;
      Copies(1, 2222);
      const int seen = errno;
      std::printf("child errno %s\n", seen == ERANGE ? "kept" : std::strerror(seen));
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("parent child status %d\n", status);
  } else if (std::strcmp(mode, "exec") == 0) {
    Copies(100, 1501);
    std::printf("exec %u\n", Checksum());
    execl("/proc/self/exe", argv[0], "counts", static_cast<char*>(nullptr));
    return 3;
  } else if (std::strcmp(mode, "exec-null") == 0) {
    // A null path, which the kernel refuses with EFAULT; the laundering
    // keeps the compiler from acting on the C library's non-null promise.
    const char* path = nullptr;
    __asm__("" : "+r"(path));
    char* const arguments[] = {argv[0], nullptr};
    const int result = execve(path, arguments, environ);
    std::printf("execve %d %s\n", result, errno == EFAULT ? "EFAULT" : "other");
    return 0;
  } else if (std::strcmp(mode, "signal") == 0 && argc == 3) {
    Copies(200, 2500);
    std::printf("signal %s\n", argv[2]);
    if (std::strcmp(argv[2], "SIGPIPE") == 0) {
      int ends[2];
      if (pipe(ends) != 0) return 3;
      close(ends[0]);
      ssize_t written = write(ends[1], "x", 1);  // ends the process
      return written < 0 ? 4 : 5;
    }
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return 6;
  } else if (std::strcmp(mode, "exit") == 0 && argc == 3) {
    Copies(150, 1700);
    std::printf("exit %s\n", argv[2]);
    _exit(std::atoi(argv[2]));
  } else if (std::strcmp(mode, "no-stderr") == 0) {
    close(2);
    Copies(250, 1900);
    std::printf("no-stderr %u\n", Checksum());
  } else if (std::strcmp(mode, "args") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("[%s]", argv[i]);
    const char* preload = std::getenv("LD_PRELOAD");
    const char* last = preload ? std::strrchr(preload, ' ') : nullptr;
    std::printf("\nlast preload: %s\n", last ? last + 1 : preload ? preload : "(none)");
  } else if (std::strcmp(mode, "edges") == 0) {
    for (size_t size : {4096, 4097, 8192, 8193, 16384, 16385}) Copies(3, size);
    std::printf("edges %u\n", Checksum());
  } else if (std::strcmp(mode, "overlap") == 0) {
    for (int i = 0; i < 16; ++i) copyRoutine(destination + 8, destination, 64);
    for (int i = 0; i < 4; ++i) copyRoutine(destination + 128, destination, 64);
    std::printf("overlap\n");
  } else if (std::strcmp(mode, "touch") == 0 && argc == 3) {
    std::FILE* f = std::fopen(argv[2], "w");
    if (!f) return 3;
    std::fclose(f);
  } else {
    return 2;
  }
  return 0;
}
