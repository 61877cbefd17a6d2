/* The layout of one process's spool file: a header page, then the counts of
 * each traced routine. scripts/trace reads these files after the command has
 * ended; keep kCopyCountsVersion in step with any change here.
 *
 * Beside the counts files (PID-N.counts) the library leaves two kinds of
 * note in the spool directory, both symbolic links, whose targets it never
 * follows and the script only reads:
 *   PID-N.failed -> "STEP ERRNO AFTERFORK PROGRAM"
 *                                  an image that is not counted, and why
 *                                  (STEP: open, reserve or map; AFTERFORK
 *                                  as in the header)
 *   PID-N.exec   -> PATH           a program that process PID became by
 *                                  execve; an image that loads the library
 *                                  after it has a counts file of its own
 *   PID-N.parent -> PPID           the parent of process PID, left beside
 *                                  its .exec note when it had no counts
 *                                  file to say so */
#ifndef KORV_TRACE_COPY_COUNTS_H
#define KORV_TRACE_COPY_COUNTS_H

#include <stdint.h>

#define kCopyCountsMagic "KORVTRC1"
#define kCopyCountsVersion 2u
#define kExactSizes 4097u    /* sizes 0..4096, one count each */
#define kLargeClasses 52u    /* sizes above 4096: class b holds (2^(b-1), 2^b], b = 13..64 */
#define kFirstLargeBits 13u
#define kAlignments 64u      /* addresses modulo 64 */
#define kHeaderBytes 4096u
#define kProgramBytes 1024u
#define kLongestDirectory 3071u /* KORV_TRACE_DIR's longest path that is used */

enum TracedRoutine {
  kMemcpy, kMemcpyChk, kMemmove, kMemmoveChk, kMempcpy, kMempcpyUnderscore, kMempcpyChk,
  kTracedRoutines
};

struct SpoolHeader {
  char magic[8];
  uint32_t version;
  uint32_t routines;
  uint32_t pid;
  uint32_t parentPid;
  uint32_t headerBytes;
  uint32_t routineBytes;
  char program[kProgramBytes]; /* /proc/self/exe, NUL-terminated, may be cut short */
  uint32_t afterFork;          /* 1: opened in a child after fork, before any exec */
};

struct RoutineCounts {
  uint64_t sizes[kExactSizes];
  uint64_t largeSizes[kLargeClasses];
  uint64_t largeBytes[kLargeClasses]; /* bytes of each large class; the exact sizes give the rest */
  uint64_t overlaps;     /* calls whose destination and source ranges share a byte */
  uint64_t alignment[kAlignments][kAlignments]; /* [destination % 64][source % 64] */
};

#endif
