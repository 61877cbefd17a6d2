"""Where each run of an A/B runs, and the processes a run leaves behind.

A run's working directory is the current one, where the files a run changes
stay changed for the runs after it, or with --scratch DIR a fresh copy of
DIR made for that run alone (in the A/B's own scratch directory, links kept
as links, only directories, regular files and links copied) and removed
after it.

Each run is a process group of its own, and this process is the
subreaper of the processes COMMAND starts, so that one that outlives
COMMAND, also one that moved to a session of its own, stays visible as a
descendant: those are reported, not ended. They are the user's program's;
the A/B only says that they ran on beside the later runs.
"""

import ctypes
import os
import shutil
import stat

kSetChildSubreaper = 36  # PR_SET_CHILD_SUBREAPER of <linux/prctl.h>


class CopyError(Exception):
    pass


def _CopyRegular(source, destination):
    # Copying a FIFO or a device would block or read without end.
    if not stat.S_ISREG(os.lstat(source).st_mode):
        raise CopyError(f"{source} is not a regular file, a directory or a link")
    shutil.copy2(source, destination)


def FreshCopy(source, parent):
    """A new copy of the directory source inside parent; raises CopyError."""
    destination = os.path.join(parent, "run", os.path.basename(os.path.abspath(source)) or "root")
    shutil.rmtree(os.path.dirname(destination), ignore_errors=True)
    os.makedirs(os.path.dirname(destination))
    try:
        shutil.copytree(source, destination, symlinks=True, copy_function=_CopyRegular)
    except shutil.Error as error:
        # copytree gathers the failures of its files: (source, destination, why).
        first = error.args[0][0] if error.args and error.args[0] else None
        raise CopyError(first[2] if isinstance(first, tuple) else str(error)) from None
    except OSError as error:
        raise CopyError(f"{getattr(error, 'filename', None) or source}: "
                        f"{error.strerror or error}") from None
    return destination


def BecomeSubreaper(on=True):
    """Whether this process is now (or no longer) the subreaper of its
    descendants."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(kSetChildSubreaper, 1 if on else 0, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def _Processes():
    """{pid: (parent pid, process group, state, command line)} from /proc."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                text = f.read().decode(errors="replace")
            with open(f"/proc/{name}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        # The command name sits in parentheses and may hold any character.
        fields = text[text.rfind(")") + 2:].split()
        if len(fields) < 3:
            continue
        found[int(name)] = (int(fields[1]), int(fields[2]), fields[0], line)
    return found


def Survivors(group):
    """[(pid, command line)] of the living processes that descend from this
    one or sit in process group group; zombies among this process's own
    children are reaped (as subreaper they are ours to wait for)."""
    me = os.getpid()
    processes = _Processes()
    for pid, (parent, _, state, _) in processes.items():
        if parent == me and state == "Z" and pid != group:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
    living = {pid: p for pid, p in processes.items() if p[2] != "Z"}
    found, frontier = set(), {me}
    while frontier:
        frontier = {pid for pid, p in living.items() if p[0] in frontier and pid not in found}
        found |= frontier
    found |= {pid for pid, p in living.items() if p[1] == group}
    found.discard(me)
    return [(pid, living[pid][3] or "?") for pid in sorted(found)]


kLargestSnapshot = 5000  # entries; a larger tree is not compared


def Snapshot(top, leaveOut):
    """{relative path: (type, size, modification time)} of the tree at top,
    links not followed, leaveOut (this tool's scratch) not entered; None
    when it holds more than kLargestSnapshot entries."""
    found, todo = {}, [top]
    while todo:
        directory = todo.pop()
        try:
            entries = list(os.scandir(directory))
        except OSError:
            continue
        for entry in entries:
            if entry.path == leaveOut:
                continue
            try:
                info = entry.stat(follow_symlinks=False)
            except OSError:
                continue
            found[os.path.relpath(entry.path, top)] = (stat.S_IFMT(info.st_mode), info.st_size,
                                                       info.st_mtime_ns)
            if len(found) > kLargestSnapshot:
                return None
            if stat.S_ISDIR(info.st_mode):
                todo.append(entry.path)
    return found


def Changed(before, after):
    """The paths made, removed or changed between two snapshots, sorted."""
    if before is None or after is None:
        return []
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


class Place:
    """The runs' working directory (source: None for the current one) and
    the processes that outlived their run: survivors [(run, pid, command
    line)], each counted in the first run after which it was seen."""

    def __init__(self, source=None):
        self.source = source and os.path.abspath(source)
        self.survivors, self.runs = [], 0
        self._seen = set()
        self.before = self.changed = None

    def Describe(self):
        if self.source:
            return f"a fresh copy of {self.source} for each run"
        return f"{os.getcwd()} (each run finds the files as the runs before left them)"

    def Enter(self, scratch):
        """The working directory for the next run (None: the current one)."""
        if self.source:
            return FreshCopy(self.source, scratch)
        if self.before is None:
            self.before = Snapshot(os.getcwd(), scratch)
        return None

    def Changes(self, scratch):
        """The files of the current directory that the runs made, removed
        or changed (any process's doing, while they ran)."""
        if self.source or self.before is None:
            return []
        return Changed(self.before, Snapshot(os.getcwd(), scratch))

    def Leave(self, scratch, group, completed=True):
        """After a run: its survivors noted, its copy removed."""
        self.runs += completed
        for pid, line in Survivors(group):
            if pid not in self._seen:
                self._seen.add(pid)
                self.survivors.append((self.runs, pid, line))
        if self.source:
            shutil.rmtree(os.path.join(scratch, "run"), ignore_errors=True)
