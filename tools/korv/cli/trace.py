"""Records the memory copies of a program and of every process it starts.

Usage: scripts/trace [--out PROFILE] [--library FILE] -- COMMAND [ARGS...]

Runs COMMAND (looked up on PATH like a shell does, never through a shell)
with the trace library preloaded, which counts every call of memcpy,
__memcpy_chk, memmove, __memmove_chk, mempcpy, __mempcpy and __mempcpy_chk
by size, by address alignment and by overlap. When COMMAND has ended it
writes PROFILE (default copy-profile.json; the format is described in
tools/korv/trace/profile_format.py), a size histogram beside it (PROFILE with .png
for .json) and a summary on standard error.

COMMAND's input, output, exit status and ending signal are its own: the
script exits with COMMAND's status, or ends itself with the same signal.
127: COMMAND not found; 126: it cannot be run; 125: the trace could not
start (an unwritable PROFILE, no trace library); 2: a usage error.
--library names a built libkorvastelino-trace.so; by default the script
builds it in build/trace of this source tree.

The counts are kept in a directory under /dev/shm (under TMPDIR where there
is none), apart from the temporary files of COMMAND, which go to TMPDIR; a
trace removes those that killed traces of the same user left there. Only the
counts of COMMAND and of the processes it started are taken: the summary
says how many files of other processes were in the directory, and when
processes of COMMAND ran as another user, what that user's other processes
could have done to the counts.
"""

import os
import resource
import signal
import sys

from korv.trace import recorder

kUsage = "usage: scripts/trace [--out PROFILE] [--library FILE] -- COMMAND [ARGS...]"
kExitUsage = 2


def Say(line):
    """A line on standard error, which may be closed or a broken pipe."""
    try:
        if sys.stderr is not None:
            sys.stderr.write(line + "\n")
            sys.stderr.flush()
    except (OSError, ValueError):
        pass


def UsageError(message):
    Say(f"trace: {message}")
    Say(kUsage)
    sys.exit(kExitUsage)


def ParseArguments(arguments):
    """(profile path, library or None, command) from the command line. The
    first word that is not an option of ours starts COMMAND, so COMMAND's
    own options are never read as ours."""
    out = "copy-profile.json"
    library = None
    i = 0
    while i < len(arguments):
        a = arguments[i]
        if a == "--":
            i += 1
            break
        if a in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        if a in ("--out", "--library"):
            if i + 1 >= len(arguments):
                UsageError(f"{a} needs a file")
            value = arguments[i + 1]
            i += 2
        elif a.startswith("--out=") or a.startswith("--library="):
            a, value = a.split("=", 1)
            i += 1
        elif a.startswith("-"):
            UsageError(f"unknown option {a}")
        else:
            break
        if not value or value.startswith("-"):
            UsageError(f"{a} needs a file" + (f", not '{value}' (write ./{value} for a file "
                                              "named so)" if value else ""))
        if a == "--out":
            out = value
        else:
            library = value
    command = arguments[i:]
    if not command:
        UsageError("no COMMAND given")
    return out, library, command


def EndLikeCommand(returncode):
    """Exits with COMMAND's status, or ends this process with its signal:
    any signal, SIGKILL and the real-time ones too."""
    if returncode >= 0:
        sys.exit(returncode)
    number = -returncode
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # COMMAND's core is its own; not ours
    try:
        signal.signal(number, signal.SIG_DFL)  # SIGKILL's cannot be set, nor need be
    except (OSError, ValueError):
        pass
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    os._exit(128 + number)


def Main(arguments):
    out, library, command = ParseArguments(arguments)

    try:
        library = recorder.CheckStart(out, library)
        status = recorder.Record(command, out, library, Say)
    except recorder.TraceError as error:
        Say(str(error))
        sys.exit(error.status)
    EndLikeCommand(status)
