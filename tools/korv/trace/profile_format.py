"""The copy profile that scripts/trace writes and the copy lab replays, and
the spool files it is made from: their constants, and the profile's reader
(the writer is korv.trace.profile.ProfileJson).

A spool file is laid out by trace/copy_counts.h, which the trace library is
built from; the constants below restate it and change with it (kSpoolVersion
with kCopyCountsVersion). It is a kHeaderBytes header (struct SpoolHeader),
then per traced routine, in the order of enum TracedRoutine (kRoutines): the
counts of the exact sizes 0..4096, of the large classes (2^(b-1), 2^b] for
b = 13..64, the bytes of each of those classes, the count of overlapping
calls and 64 x 64 counts by destination and source address modulo 64; all
unsigned 64-bit, in the host's byte order. A spool file is named PID-N.counts;
beside them the library leaves links PID-N.failed (an image it could not
count, target "STEP ERRNO AFTERFORK PROGRAM"), PID-N.exec (a program the
process became by execve, target its path) and PID-N.parent (the parent of a
process that had no counts file when it called execve, target its pid).
Nothing else in the spool is read.

The profile (version 1) is one JSON object:
  format       "korvastelino copy profile"
  version      1
  command      the traced argument vector
  exitStatus   the command's exit status, or null when a signal ended it
  signal       the name of that signal ("SIGPIPE", "SIGRTMIN+1"), or null
  processes    one entry per program image that loaded the library:
               {"pid", "parentPid", "program", "calls", "afterFork"};
               afterFork is true for the image a child ran between fork and
               exec (the parent's program, the same process as the image
               that follows it)
  uncounted    the program images whose copies are not in the counts:
               [{"pid", "program" (or null), "reason"}, ...]
  routines     per routine (memcpy, __memcpy_chk, memmove, __memmove_chk,
               mempcpy, __mempcpy, __mempcpy_chk), and "all" for their sum:
    calls             number of calls
    bytes             bytes copied
    overlappingCalls  calls whose destination and source ranges overlap
    sizes             [[size, calls], ...] for the sizes 0..4096 that occurred
    largeSizes        [[from, to, calls, bytes], ...]: the calls with
                      from <= size <= to, in power-of-two classes above 4096
    alignment         [[destination % 64, source % 64, calls], ...]
"""

import json

kFormat = "korvastelino copy profile"
kVersion = 1

# trace/copy_counts.h
kSpoolMagic = b"KORVTRC1"
kSpoolVersion = 2
kHeaderBytes = 4096
kProgramBytes = 1024
kExactSizes = 4097
kLargeClasses = 52
kFirstLargeBits = 13
kAlignments = 64
kRoutineWords = kExactSizes + 2 * kLargeClasses + 1 + kAlignments * kAlignments
kRoutines = ["memcpy", "__memcpy_chk", "memmove", "__memmove_chk", "mempcpy", "__mempcpy",
             "__mempcpy_chk"]
kSpoolBytes = kHeaderBytes + 8 * kRoutineWords * len(kRoutines)
kLongestDirectory = 3071  # the longest KORV_TRACE_DIR the library takes


def LargeClass(index):
    """(from, to) of large class index: (2^(b-1), 2^b] with b = 13 + index."""
    bits = kFirstLargeBits + index
    return (1 << (bits - 1)) + 1, (1 << bits) if bits < 64 else (1 << 64) - 1


class ProfileError(Exception):
    pass


def LoadProfile(path):
    """The JSON profile at path, checked enough that a replay can trust it."""
    try:
        with open(path) as f:
            profile = json.load(f)
    except (OSError, ValueError) as e:
        raise ProfileError(f"{path}: {getattr(e, 'strerror', None) or e}")
    except RecursionError:
        raise ProfileError(f"{path}: its JSON is nested too deeply to be a copy profile")
    if not isinstance(profile, dict) or profile.get("format") != kFormat:
        raise ProfileError(f"{path}: not a copy profile of scripts/trace "
                           f"(no \"format\": \"{kFormat}\")")
    if profile.get("version") != kVersion:
        raise ProfileError(f"{path}: profile version {profile.get('version')}, "
                           f"this lab reads {kVersion}")
    return profile
