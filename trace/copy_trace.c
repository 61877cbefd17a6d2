/* A preloaded library that counts the calls of memcpy and its relatives and
 * then hands each call to the C library's own routine.
 *
 * The counts live in a MAP_SHARED mapping of a file of this process's own in
 * the directory named by KORV_TRACE_DIR, so they are on disk whatever way the
 * process ends: exec, a signal, _exit, a closed stderr. The file is opened
 * when the library is loaded and again, in a child, at its first call after
 * fork. Its space is reserved before it is mapped: a page of a shared
 * mapping that the file system cannot back kills the process with SIGBUS
 * when first touched, and the trace must never end the program it traces.
 * An image whose file cannot be made is left uncounted, with a note of why.
 *
 * The hooks may run in signal handlers, in threads, before this library's
 * constructor and inside dlsym: they allocate nothing, take no lock and use
 * no stdio, only relaxed atomic additions. Nothing here may call memcpy or
 * memmove (they would come back to the hooks), so the build turns off the
 * compiler's loop-to-library-call rewriting and the copies below are loops. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "copy_counts.h"

#define EXPORT __attribute__((visibility("default")))

typedef void* CopyFunction(void*, const void*, size_t);
typedef void* CheckedCopyFunction(void*, const void*, size_t, size_t);
typedef int ExecFunction(const char*, char* const[], char* const[]);

struct SpoolFile {
  struct SpoolHeader header;
  char pad[kHeaderBytes - sizeof(struct SpoolHeader)];
  struct RoutineCounts routines[kTracedRoutines];
};
_Static_assert(sizeof(struct SpoolHeader) <= kHeaderBytes, "header fits its page");

enum { kUnopened, kOpening, kOpen, kDisabled };

static struct SpoolFile* gSpool;           /* atomic; null until open */
static int gSpoolState = kUnopened;        /* atomic */
static char gDirectory[kLongestDirectory + 1]; /* KORV_TRACE_DIR (ReadDirectory) */
static int gForked;                        /* this image began as a fork child */
/* 1 when this library is the first trace library in the search order, 0
 * when another one is (a trace inside a trace: that one counts, not this
 * one), -1 until known. */
static int gFirstTrace = -1;               /* atomic */

static CopyFunction* gMemcpy;
static CopyFunction* gMemmove;
static CopyFunction* gMempcpy;
static CopyFunction* gMempcpyUnderscore;
static CheckedCopyFunction* gMemcpyChk;
static CheckedCopyFunction* gMemmoveChk;
static CheckedCopyFunction* gMempcpyChk;
static ExecFunction* gExecve;
static int gResolving;                     /* atomic: dlsym is running */

extern void __chk_fail(void) __attribute__((noreturn));

/* Found by name in every trace library; each compares what the name finds
 * first with its own. */
static const char gIdentity[] = "korvastelino trace";
extern const char korv_trace_identity[sizeof gIdentity] __attribute__((alias("gIdentity"), visibility("default")));

/* ---- the file ---- */

static size_t AppendText(char* to, size_t at, size_t limit, const char* text) {
  while (*text != '\0' && at + 1 < limit) to[at++] = *text++;
  to[at] = '\0';
  return at;
}

static size_t AppendNumber(char* to, size_t at, size_t limit, unsigned long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && at + 1 < limit) to[at++] = digits[--count];
  to[at] = '\0';
  return at;
}

enum { kPathBytes = sizeof gDirectory + 64 };

static void SpoolPath(char* path, unsigned long n, const char* suffix) {
  size_t at = AppendText(path, 0, kPathBytes, gDirectory);
  at = AppendText(path, at, kPathBytes, "/");
  at = AppendNumber(path, at, kPathBytes, (unsigned long)getpid());
  at = AppendText(path, at, kPathBytes, "-");
  at = AppendNumber(path, at, kPathBytes, n);
  AppendText(path, at, kPathBytes, suffix);
}

/* DIR/PID-N.counts with the first N that is free: a process keeps its pid
 * across exec, and each program image gets a file of its own. */
static int CreateSpoolFile(char* path) {
  for (unsigned long n = 0; n < 1000; ++n) {
    SpoolPath(path, n, ".counts");
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

/* DIR/PID-N.SUFFIX -> target, the first N that is free; a link needs no
 * descriptor and no data block, so it can be left where a file cannot. 1
 * when it was made, with its name in path. */
static int LeaveNote(char* path, const char* suffix, const char* target) {
  for (unsigned long n = 0; n < 1000; ++n) {
    SpoolPath(path, n, suffix);
    if (symlink(target, path) == 0) return 1;
    if (errno != EEXIST) return 0;
  }
  return 0;
}

/* "STEP ERRNO AFTERFORK PROGRAM" */
static void NoteFailure(const char* step, int error) {
  char target[64 + kProgramBytes];
  size_t at = AppendText(target, 0, sizeof target, step);
  at = AppendText(target, at, sizeof target, " ");
  at = AppendNumber(target, at, sizeof target, (unsigned long)error);
  at = AppendText(target, at, sizeof target, gForked ? " 1 " : " 0 ");
  ssize_t length = readlink("/proc/self/exe", target + at, sizeof target - at - 1);
  target[at + (length > 0 ? (size_t)length : 0)] = '\0';
  char path[kPathBytes];
  LeaveNote(path, ".failed", target);
}

/* Takes the file's blocks now, so that no later store into the mapping can
 * fault for want of space. 0, or the error. */
static int ReserveSpace(int fd) {
  const off_t size = (off_t)sizeof(struct SpoolFile);
  int result;
  do result = fallocate(fd, 0, 0, size);
  while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno != EOPNOTSUPP) return errno;
  /* A file system without fallocate: writing the zeros takes the blocks. */
  static const char zeros[4096];
  off_t at = 0;
  while (at < size) {
    size_t part = (size_t)(size - at) < sizeof zeros ? (size_t)(size - at) : sizeof zeros;
    ssize_t wrote = pwrite(fd, zeros, part, at);
    if (wrote > 0) at += wrote;
    else if (wrote < 0 && errno != EINTR) return errno;
  }
  return 0;
}

/* KORV_TRACE_DIR, read once: by the constructor, or by a call that comes
 * before it (from another library's constructor). getenv only scans the
 * environment; it allocates nothing. */
static void ReadDirectory(void) {
  static int read;
  if (__atomic_exchange_n(&read, 1, __ATOMIC_ACQ_REL)) return;
  const char* directory = getenv("KORV_TRACE_DIR");
  if (directory == NULL) return;
  size_t length = 0;
  while (directory[length] != '\0') ++length;
  if (length + 1 < sizeof gDirectory) AppendText(gDirectory, 0, sizeof gDirectory, directory);
}

static struct SpoolFile* MapSpoolFile(void) {
  ReadDirectory();
  if (gDirectory[0] == '\0' || __atomic_load_n(&gFirstTrace, __ATOMIC_ACQUIRE) != 1) return NULL;
  char path[kPathBytes];
  int fd = CreateSpoolFile(path);
  if (fd < 0) {
    NoteFailure("open", errno);
    return NULL;
  }
  const char* step = "reserve";
  int error = ReserveSpace(fd);
  void* at = MAP_FAILED;
  if (error == 0) {
    step = "map";
    at = mmap(NULL, sizeof(struct SpoolFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) error = errno;
  }
  close(fd);
  if (at == MAP_FAILED) {
    unlink(path);
    NoteFailure(step, error);
    return NULL;
  }
  struct SpoolFile* spool = at;
  struct SpoolHeader* h = &spool->header;
  h->version = kCopyCountsVersion;
  h->routines = kTracedRoutines;
  h->pid = (uint32_t)getpid();
  h->parentPid = (uint32_t)getppid();
  h->headerBytes = kHeaderBytes;
  h->routineBytes = sizeof(struct RoutineCounts);
  ssize_t length = readlink("/proc/self/exe", h->program, kProgramBytes - 1);
  h->program[length > 0 ? length : 0] = '\0';
  h->afterFork = (uint32_t)gForked;
  /* The magic last: a reader that finds it finds the rest filled in. */
  const char* magic = kCopyCountsMagic;
  for (int i = 0; i < 8; ++i) h->magic[i] = magic[i];
  return spool;
}

static void ResolveAll(void);

/* The counts of this process; null while another thread opens the file or
 * when there is none (no directory, another trace library first, or it
 * failed). A call made while dlsym runs, before it is known which trace
 * library comes first, is not counted. */
static struct SpoolFile* Spool(void) {
  struct SpoolFile* spool = __atomic_load_n(&gSpool, __ATOMIC_ACQUIRE);
  if (__builtin_expect(spool != NULL, 1)) return spool;
  if (__atomic_load_n(&gFirstTrace, __ATOMIC_ACQUIRE) < 0) {
    ResolveAll();
    if (__atomic_load_n(&gFirstTrace, __ATOMIC_ACQUIRE) < 0) return NULL;
  }
  int expected = kUnopened;
  if (!__atomic_compare_exchange_n(&gSpoolState, &expected, kOpening, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return NULL;
  int savedErrno = errno;  /* the program's errno is its own */
  spool = MapSpoolFile();
  errno = savedErrno;
  __atomic_store_n(&gSpool, spool, __ATOMIC_RELEASE);
  __atomic_store_n(&gSpoolState, spool != NULL ? kOpen : kDisabled, __ATOMIC_RELEASE);
  return spool;
}

/* The child has one thread and a copy of the parent's mapping, which is
 * shared with the parent: it must count into a file of its own. */
static void AfterForkInChild(void) {
  gForked = 1;
  __atomic_store_n(&gSpool, NULL, __ATOMIC_RELAXED);
  __atomic_store_n(&gSpoolState, kUnopened, __ATOMIC_RELEASE);
}

static inline void Count(uint64_t* counter, uint64_t amount) {
  __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

static void Record(enum TracedRoutine routine, const void* destination, const void* source,
                   size_t count) {
  struct SpoolFile* spool = Spool();
  if (spool == NULL) return;
  struct RoutineCounts* r = &spool->routines[routine];
  if (count < kExactSizes) {
    Count(&r->sizes[count], 1);
  } else {
    unsigned bits = 64u - (unsigned)__builtin_clzll((unsigned long long)(count - 1));
    Count(&r->largeSizes[bits - kFirstLargeBits], 1);
    Count(&r->largeBytes[bits - kFirstLargeBits], count);
  }
  uintptr_t d = (uintptr_t)destination, s = (uintptr_t)source;
  Count(&r->alignment[d % kAlignments][s % kAlignments], 1);
  if (count != 0 && d < s + count && s < d + count) Count(&r->overlaps, 1);
}

/* ---- the C library's routines ---- */

static void* Resolve(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

/* Every pointer at once; a hook that finds its own still null (a call from
 * dlsym itself, or before the constructor) copies with the loops below. */
static void ResolveAll(void) {
  int expected = 0;
  if (!__atomic_compare_exchange_n(&gResolving, &expected, 1, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return;
  CopyFunction* memcpyRoutine = (CopyFunction*)Resolve("memcpy");
  CopyFunction* memmoveRoutine = (CopyFunction*)Resolve("memmove");
  CopyFunction* mempcpyRoutine = (CopyFunction*)Resolve("mempcpy");
  CopyFunction* mempcpyUnderscore = (CopyFunction*)Resolve("__mempcpy");
  CheckedCopyFunction* memcpyChk = (CheckedCopyFunction*)Resolve("__memcpy_chk");
  CheckedCopyFunction* memmoveChk = (CheckedCopyFunction*)Resolve("__memmove_chk");
  CheckedCopyFunction* mempcpyChk = (CheckedCopyFunction*)Resolve("__mempcpy_chk");
  ExecFunction* execveRoutine = (ExecFunction*)Resolve("execve");
  const void* firstIdentity = dlsym(RTLD_DEFAULT, "korv_trace_identity");
  __atomic_store_n(&gMemcpy, memcpyRoutine, __ATOMIC_RELEASE);
  __atomic_store_n(&gMemmove, memmoveRoutine, __ATOMIC_RELEASE);
  __atomic_store_n(&gMempcpy, mempcpyRoutine, __ATOMIC_RELEASE);
  __atomic_store_n(&gMempcpyUnderscore, mempcpyUnderscore, __ATOMIC_RELEASE);
  __atomic_store_n(&gMemcpyChk, memcpyChk, __ATOMIC_RELEASE);
  __atomic_store_n(&gMemmoveChk, memmoveChk, __ATOMIC_RELEASE);
  __atomic_store_n(&gMempcpyChk, mempcpyChk, __ATOMIC_RELEASE);
  __atomic_store_n(&gExecve, execveRoutine, __ATOMIC_RELEASE);
  __atomic_store_n(&gFirstTrace, firstIdentity == NULL || firstIdentity == gIdentity,
                   __ATOMIC_RELEASE);
}

static void* FallbackMove(void* destination, const void* source, size_t count) {
  volatile unsigned char* d = destination;
  const volatile unsigned char* s = source;
  if (d < s) {
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
  } else {
    for (size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

static inline CopyFunction* Loaded(CopyFunction** slot) {
  CopyFunction* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (__builtin_expect(f == NULL, 0)) {
    ResolveAll();
    f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  }
  return f;
}

static inline CheckedCopyFunction* LoadedChecked(CheckedCopyFunction** slot) {
  CheckedCopyFunction* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (__builtin_expect(f == NULL, 0)) {
    ResolveAll();
    f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  }
  return f;
}

__attribute__((constructor)) static void LoadTrace(void) {
  ReadDirectory();
  ResolveAll();
  pthread_atfork(NULL, NULL, AfterForkInChild);
  Spool();
}

/* ---- the hooks ---- */

EXPORT void* memcpy(void* destination, const void* source, size_t count) {
  Record(kMemcpy, destination, source, count);
  CopyFunction* f = Loaded(&gMemcpy);
  return f != NULL ? f(destination, source, count) : FallbackMove(destination, source, count);
}

EXPORT void* memmove(void* destination, const void* source, size_t count) {
  Record(kMemmove, destination, source, count);
  CopyFunction* f = Loaded(&gMemmove);
  return f != NULL ? f(destination, source, count) : FallbackMove(destination, source, count);
}

EXPORT void* mempcpy(void* destination, const void* source, size_t count) {
  Record(kMempcpy, destination, source, count);
  CopyFunction* f = Loaded(&gMempcpy);
  if (f != NULL) return f(destination, source, count);
  return (unsigned char*)FallbackMove(destination, source, count) + count;
}

EXPORT void* __mempcpy(void* destination, const void* source, size_t count) {
  Record(kMempcpyUnderscore, destination, source, count);
  CopyFunction* f = Loaded(&gMempcpyUnderscore);
  if (f != NULL) return f(destination, source, count);
  return (unsigned char*)FallbackMove(destination, source, count) + count;
}

EXPORT void* __memcpy_chk(void* destination, const void* source, size_t count, size_t room) {
  Record(kMemcpyChk, destination, source, count);
  CheckedCopyFunction* f = LoadedChecked(&gMemcpyChk);
  if (f != NULL) return f(destination, source, count, room);
  if (room < count) __chk_fail();
  return FallbackMove(destination, source, count);
}

EXPORT void* __memmove_chk(void* destination, const void* source, size_t count, size_t room) {
  Record(kMemmoveChk, destination, source, count);
  CheckedCopyFunction* f = LoadedChecked(&gMemmoveChk);
  if (f != NULL) return f(destination, source, count, room);
  if (room < count) __chk_fail();
  return FallbackMove(destination, source, count);
}

EXPORT void* __mempcpy_chk(void* destination, const void* source, size_t count, size_t room) {
  Record(kMempcpyChk, destination, source, count);
  CheckedCopyFunction* f = LoadedChecked(&gMempcpyChk);
  if (f != NULL) return f(destination, source, count, room);
  if (room < count) __chk_fail();
  return (unsigned char*)FallbackMove(destination, source, count) + count;
}

/* The program a process becomes, noted before the exec and taken back when
 * it fails: a program that then loads no library (statically linked, in
 * secure-execution mode, or run without LD_PRELOAD) leaves the note alone. */
EXPORT int execve(const char* path, char* const argv[], char* const envp[]) {
  char note[kPathBytes];
  int noted = 0;
  ReadDirectory();
  /* A null path is the kernel's to refuse (EFAULT), as it would untraced.
   * The C library declares the path non-null, so the compiler would drop a
   * plain test: the empty asm makes the pointer one it cannot reason about. */
  const char* checked = path;
  __asm__("" : "+r"(checked));
  if (checked != NULL && gDirectory[0] != '\0' &&
      __atomic_load_n(&gFirstTrace, __ATOMIC_ACQUIRE) == 1) {
    int savedErrno = errno;
    char target[4096];
    size_t at = 0;
    target[0] = '\0';
    if (path[0] != '/' && getcwd(target, sizeof target - 1) != NULL) {
      while (target[at] != '\0') ++at;
      at = AppendText(target, at, sizeof target, "/");
    }
    AppendText(target, at, sizeof target, path);
    noted = LeaveNote(note, ".exec", target);
    /* A fork child that copied nothing has no counts file to name its
     * parent, nor has a vfork child (whose mapping is its parent's): the
     * program it becomes may load no library, and the counts of the
     * processes that one starts are known as the command's only through
     * this link. */
    struct SpoolFile* spool = __atomic_load_n(&gSpool, __ATOMIC_ACQUIRE);
    if (noted && (spool == NULL || spool->header.pid != (uint32_t)getpid())) {
      char parent[24];
      char link[kPathBytes];
      AppendNumber(parent, 0, sizeof parent, (unsigned long)getppid());
      LeaveNote(link, ".parent", parent);
    }
    errno = savedErrno;
  }
  ExecFunction* f = __atomic_load_n(&gExecve, __ATOMIC_ACQUIRE);
  int result = f != NULL ? f(path, argv, envp) : (int)syscall(SYS_execve, path, argv, envp);
  int error = errno;
  if (noted) unlink(note);
  errno = error;
  return result;
}
