"""The trace of a program's copies (scripts/trace; its usage is
korv.cli.trace's): COMMAND run with the trace library preloaded, the counts
in a spool directory of its own, and the profile and summary written when
it has ended. Anything that keeps COMMAND from being traced is a
TraceError with the exit status that scripts/trace promises."""

import os
import secrets
import shutil
import signal
import stat
import subprocess
import tempfile

from korv.core import build_tree
from korv.core import gnuplot as plot
from korv.core import interruption
from korv.core import owned_dirs
from korv.trace import profile as copy_profile

kExitCannotStart = 125
kExitCannotRun = 126
kExitNotFound = 127
kLibraryName = "libkorvastelino-trace.so"


class TraceError(Exception):
    """Why COMMAND was not traced, with the exit status that says so."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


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
    """The trace library built in build/trace; a TraceError when the build fails."""
    library = os.path.join(build_tree.BuildTree("trace"), "trace", kLibraryName)
    if os.path.exists(os.path.join(build_tree.BuildTree("trace"), "CMakeCache.txt")) \
            and UpToDate(library):
        return library
    try:
        build = build_tree.BuildTarget("trace", "korv_trace")
    except build_tree.BuildError as e:
        if e.program:
            raise TraceError(f"trace: cannot build the trace library: {e.strerror}: {e.program}",
                             kExitCannotStart)
        raise TraceError(f"trace: building the trace library failed (log: {e.log})",
                         kExitCannotStart)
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


# korv-trace-PIDNS-PID-START-XXXXXXXX (owned_dirs): a killed trace's is
# known as such and removed by the next trace.
kSpoolPrefix = "korv-trace-"


def MakeSpool():
    """(top, spool): a directory of this script's (mode 0711: others may pass
    through it but not list it), and in it the spool, under a name nobody
    can guess, that every process of COMMAND may write into, also one that
    has dropped root's privileges (mode 1733, like /tmp but unlistable).
    /dev/shm first: memory, not the space of TMPDIR that COMMAND's own
    temporary files need. The spools that killed traces left there go
    first. None when neither can hold it."""
    for base in ("/dev/shm", tempfile.gettempdir()):
        try:
            top = owned_dirs.Make(kSpoolPrefix, base)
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


def AdoptOrphans(on):
    """Makes this process the one that COMMAND's orphans are given to (a
    child subreaper), so that their counts name it as their parent and
    are known as COMMAND's; False where the kernel refuses."""
    import ctypes
    kSetChildSubreaper = 36  # PR_SET_CHILD_SUBREAPER
    try:
        return ctypes.CDLL(None, use_errno=True).prctl(kSetChildSubreaper, int(on), 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def CheckStart(out, library):
    """The trace library to preload (library, or None: built in
    build/trace); a TraceError when the profile could not be written or
    there is no usable library, before COMMAND starts."""
    why = CheckWritable(out)
    if why is None:
        why = CheckWritable(ChartPath(out))
        why = None if why is None else f"{ChartPath(out)}: {why}"
    else:
        why = f"{out}: {why}"
    if why is not None:
        raise TraceError(f"trace: cannot write the profile: {why}; COMMAND not started",
                         kExitCannotStart)
    library = os.path.abspath(library) if library else BuildLibrary()
    if not os.path.isfile(library):
        raise TraceError(f"trace: no trace library at {library}", kExitCannotStart)
    if any(c in library for c in " :\t\n"):
        raise TraceError(f"trace: the library path {library} holds a space or a colon, which "
                         "LD_PRELOAD cannot carry", kExitCannotStart)
    return library


def Run(command, environment, streams, ownGroup):
    """COMMAND started; in a group of its own with ownGroup, a signal
    held back until its process is known (interruption.Deferring), so
    that the group it then stops is COMMAND's."""
    # close_fds=False: COMMAND gets every descriptor this script got;
    # the script's own are close-on-exec.
    if not ownGroup:
        return subprocess.Popen(command, env=environment, close_fds=False, **(streams or {}))
    child = None
    try:
        with interruption.Deferring():
            child = subprocess.Popen(command, env=environment, close_fds=False,
                                     process_group=0, **(streams or {}))
    except interruption.Interrupted as stop:
        if child is not None:
            interruption.StopGroup(child.pid, stop.number)
            child.returncode = 0  # waited for: Popen must not wait again
        raise
    return child


def Wait(child, ownGroup):
    """COMMAND's status (negative: its signal); with ownGroup, an
    interruption.Interrupted stops its group and propagates."""
    try:
        while True:
            try:
                return child.wait()
            except InterruptedError:
                continue
    except interruption.Interrupted as stop:
        if not ownGroup:
            raise
        interruption.StopGroup(child.pid, stop.number)
        child.returncode = 0  # waited for: Popen must not wait again
        raise


def Record(command, out, library, say, streams=None, ownGroup=False):
    """Runs COMMAND with the trace library preloaded, writes the profile
    and its summary (each line to say), and returns COMMAND's status
    (negative: its signal); a TraceError when COMMAND could not be started.
    streams: Popen's stdin, stdout, stderr (and cwd) for COMMAND (default:
    this process's own). ownGroup, for a caller under interruption.Catching
    (scripts/tune): COMMAND runs as a process group of its own, no signal is
    relayed, and an interruption.Interrupted stops that group, removes the
    counts and propagates, nothing written."""
    made = MakeSpool()
    if made is None:
        raise TraceError(f"trace: no directory for the counts: /dev/shm and "
                         f"{tempfile.gettempdir()} cannot hold one, or the path would be "
                         f"longer than {copy_profile.kLongestDirectory} characters; COMMAND "
                         "not started", kExitCannotStart)
    work, spool = made
    try:
        environment = dict(os.environ)
        environment["KORV_TRACE_DIR"] = spool
        preload = environment.get("LD_PRELOAD", "").strip()
        environment["LD_PRELOAD"] = library + (" " + preload if preload else "")
        executable = Executable(command[0], environment.get("PATH", os.defpath))

        relay = Relay() if not ownGroup else None
        adopted = AdoptOrphans(True)
        try:
            child = Run(command, environment, streams, ownGroup)
        except OSError as e:
            AdoptOrphans(False)
            if relay:
                relay.Restore()
            if isinstance(e, FileNotFoundError):
                raise TraceError(f"trace: {command[0]}: command not found", kExitNotFound)
            raise TraceError(f"trace: {command[0]}: {e.strerror}", kExitCannotRun)
        except interruption.Interrupted:
            AdoptOrphans(False)
            raise
        if relay:
            relay.child = child
        try:
            returncode = Wait(child, ownGroup)
        finally:
            if adopted:
                AdoptOrphans(False)
            if relay:
                relay.Restore()

        found = copy_profile.ReadSpool(spool, child.pid, os.getpid())
        for name, why in found.strays:
            say(f"trace: ignored {name} in the counts directory: {why}")
        profile = copy_profile.ProfileJson(command, returncode, found.processes, found.merged,
                                           found.uncounted)
        Report(profile, out, executable, work, say,
               copy_profile.SpoolLines(found, child.pid))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return returncode


def Report(profile, out, executable, work, say, spoolLines=()):
    """The profile written to out and its summary, each line to say;
    spoolLines (profile.SpoolLines) go before its closing line."""
    import json
    try:
        copy_profile.ReplaceFile(out, (json.dumps(profile, indent=1) + "\n").encode())
    except OSError as e:
        say(f"trace: cannot write {out}: {e.strerror}")
        for line in spoolLines:
            say(line)
        return
    if profile["routines"]["all"]["calls"] == 0:
        reason = copy_profile.WhyNoCalls(executable, profile)
        lines = [f"trace: no calls recorded: {reason}", *copy_profile.UncountedLines(profile),
                 f" profile: {out}"]
    else:
        chart = ChartPath(out)
        failed = copy_profile.DrawHistogram(profile, chart, work, plot.Find()[0])
        note = f"histogram: {chart}" if failed is None else f"no histogram: {failed}"
        lines = copy_profile.SummaryLines(profile, out, note)
    for line in [*lines[:-1], *spoolLines, lines[-1]]:
        say(line)
