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
is none), apart from the temporary files of COMMAND, which go to TMPDIR.
"""

import os
import resource
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

from korv.core import build_tree
from korv.trace import profile as copy_profile

kUsage = "usage: scripts/trace [--out PROFILE] [--library FILE] -- COMMAND [ARGS...]"
kExitUsage = 2
kExitCannotStart = 125
kExitCannotRun = 126
kExitNotFound = 127
kLibraryName = "libkorvastelino-trace.so"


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
        if not value:
            UsageError(f"{a} needs a file")
        if a == "--out":
            out = value
        else:
            library = value
    command = arguments[i:]
    if not command:
        UsageError("no COMMAND given")
    return out, library, command


def ChartPath(profilePath):
    root, extension = os.path.splitext(profilePath)
    return (root if extension == ".json" else profilePath) + ".png"


def CheckWritable(path):
    """None, or why path cannot be written as the outputs are (a new file in
    its directory, renamed over it); leaves no file behind and follows no
    link at path."""
    if os.path.lexists(path) and not os.path.islink(path):
        if os.path.isdir(path):
            return "it is a directory"
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return "it is not a regular file"
    try:
        fd, probe = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)),
                                     prefix=".korv-trace-check-")
    except OSError as e:
        return e.strerror
    os.close(fd)
    os.unlink(probe)
    return None


def UpToDate(library):
    """True when library is newer than every source it is built from; that
    check costs a stat per file, cmake --build's about 0.1 s."""
    top = build_tree.kTop
    try:
        built = os.stat(library).st_mtime_ns
        sources = [os.path.join(top, "trace", n) for n in os.listdir(os.path.join(top, "trace"))]
        sources.append(os.path.join(top, "CMakeLists.txt"))
        return all(os.stat(s).st_mtime_ns < built for s in sources)
    except OSError:
        return False


def BuildLibrary():
    """The trace library built in build/trace; exits when the build fails."""
    library = os.path.join(build_tree.BuildTree("trace"), "trace", kLibraryName)
    if os.path.exists(os.path.join(build_tree.BuildTree("trace"), "CMakeCache.txt")) \
            and UpToDate(library):
        return library
    try:
        build = build_tree.BuildTarget("trace", "korv_trace")
    except build_tree.BuildError as e:
        if e.program:
            Say(f"trace: cannot build the trace library: {e.strerror}: {e.program}")
        else:
            Say(f"trace: building the trace library failed (log: {e.log})")
        sys.exit(kExitCannotStart)
    return os.path.join(build, "trace", kLibraryName)


def Executable(word, path):
    """The file COMMAND's first word names, found as execvp would, or None."""
    if "/" in word:
        return word if os.path.exists(word) else None
    return shutil.which(word, path=path)


class Relay:
    """While COMMAND runs, the terminal's interrupt and quit reach COMMAND
    (same process group) and must not end this script before the profile is
    written; a termination sent to this script is passed on to COMMAND.
    Handlers, unlike ignored signals, are reset in COMMAND at exec."""

    def __init__(self):
        self.child = None
        self.saved = {}
        for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
            self.saved[s] = signal.signal(s, self.Handle)

    def Handle(self, number, frame):
        if self.child is not None and number in (signal.SIGTERM, signal.SIGHUP):
            try:
                self.child.send_signal(number)
            except OSError:
                pass

    def Restore(self):
        for s, handler in self.saved.items():
            signal.signal(s, handler)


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


def MakeSpool():
    """(top, spool): a directory of this script's (mode 0711: others may pass
    through it but not list it), and in it the spool, under a name nobody
    can guess, that every process of COMMAND may write into, also one that
    has dropped root's privileges (mode 1733, like /tmp but unlistable).
    /dev/shm first: memory, not the space of TMPDIR that COMMAND's own
    temporary files need. None when neither can hold it."""
    for base in ("/dev/shm", tempfile.gettempdir()):
        try:
            top = tempfile.mkdtemp(prefix="korv-trace-", dir=base)
        except OSError:
            continue
        spool = os.path.join(top, secrets.token_hex(16))
        if len(spool) > copy_profile.kLongestDirectory:
            os.rmdir(top)
            continue
        os.chmod(top, 0o711)
        os.mkdir(spool, 0o700)
        os.chmod(spool, 0o1733)
        return top, spool
    return None


def Main(arguments):
    out, library, command = ParseArguments(arguments)

    why = CheckWritable(out)
    if why is None:
        why = CheckWritable(ChartPath(out))
        why = None if why is None else f"{ChartPath(out)}: {why}"
    else:
        why = f"{out}: {why}"
    if why is not None:
        Say(f"trace: cannot write the profile: {why}; COMMAND not started")
        sys.exit(kExitCannotStart)

    library = os.path.abspath(library) if library else BuildLibrary()
    if not os.path.isfile(library):
        Say(f"trace: no trace library at {library}")
        sys.exit(kExitCannotStart)
    if any(c in library for c in " :\t\n"):
        Say(f"trace: the library path {library} holds a space or a colon, which "
            "LD_PRELOAD cannot carry")
        sys.exit(kExitCannotStart)

    EndLikeCommand(Record(command, out, library))


def Record(command, out, library, streams=None):
    """Runs COMMAND with the trace library preloaded, writes the profile
    and its summary, and returns COMMAND's status (negative: its signal).
    streams: Popen's stdin, stdout and stderr for COMMAND (default: this
    script's own)."""
    made = MakeSpool()
    if made is None:
        Say(f"trace: no directory for the counts: /dev/shm and {tempfile.gettempdir()} "
            f"cannot hold one, or the path would be longer than "
            f"{copy_profile.kLongestDirectory} characters; COMMAND not started")
        sys.exit(kExitCannotStart)
    work, spool = made
    try:
        environment = dict(os.environ)
        environment["KORV_TRACE_DIR"] = spool
        preload = environment.get("LD_PRELOAD", "").strip()
        environment["LD_PRELOAD"] = library + (" " + preload if preload else "")
        executable = Executable(command[0], environment.get("PATH", os.defpath))

        relay = Relay()
        try:
            # close_fds=False: COMMAND gets every descriptor this script got;
            # the script's own are close-on-exec.
            relay.child = subprocess.Popen(command, env=environment, close_fds=False,
                                           **(streams or {}))
        except FileNotFoundError:
            relay.Restore()
            Say(f"trace: {command[0]}: command not found")
            sys.exit(kExitNotFound)
        except OSError as e:
            relay.Restore()
            Say(f"trace: {command[0]}: {e.strerror}")
            sys.exit(kExitCannotRun)
        while True:
            try:
                returncode = relay.child.wait()
                break
            except InterruptedError:
                continue
        relay.Restore()

        processes, merged, uncounted, strays = copy_profile.ReadSpool(spool)
        for name, why in strays:
            Say(f"trace: ignored {name} in the counts directory: {why}")
        profile = copy_profile.ProfileJson(command, returncode, processes, merged, uncounted)
        Report(profile, out, executable, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return returncode


def Report(profile, out, executable, work):
    import json
    try:
        copy_profile.ReplaceFile(out, (json.dumps(profile, indent=1) + "\n").encode())
    except OSError as e:
        Say(f"trace: cannot write {out}: {e.strerror}")
        return
    if profile["routines"]["all"]["calls"] == 0:
        reason = copy_profile.WhyNoCalls(executable, profile)
        Say(f"trace: no calls recorded: {reason}")
        for line in copy_profile.UncountedLines(profile):
            Say(line)
        Say(f" profile: {out}")
        return
    chart = ChartPath(out)
    failed = copy_profile.DrawHistogram(profile, chart, work, shutil.which("gnuplot"))
    note = f"histogram: {chart}" if failed is None else f"no histogram: {failed}"
    for line in copy_profile.SummaryLines(profile, out, note):
        Say(line)
