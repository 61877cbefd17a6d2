"""Temporary directories named after the process that made them, so that
one a killed tool left behind is known as stale and removed by the next
run, and one of a tool still running is not: PREFIX then
PIDNS-PID-START-XXXXXXXX, the maker's pid namespace, pid and start time
(clock ticks since boot), then mkdtemp's random letters."""

import os
import re
import shutil
import stat
import tempfile


def ProcessStart(pid):
    """The start time of process pid (field 22 of /proc/PID/stat), or None
    when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def PidNamespace():
    try:
        return os.stat("/proc/self/ns/pid").st_ino
    except OSError:
        return 0


def Mark(prefix):
    """The start of the name of a directory this process makes."""
    return f"{prefix}{PidNamespace()}-{os.getpid()}-{ProcessStart(os.getpid()) or 0}-"


def Pattern(prefix):
    return re.compile(re.escape(prefix) + r"([0-9]+)-([0-9]+)-([0-9]+)-[a-z0-9_]{8}")


def RemoveStale(base, prefixes):
    """Removes the directories in base named with one of prefixes that a
    process of this user and this pid namespace made and that is no longer
    running (no process of that pid, or one started at another time).
    Anything else, a link among them, is left alone."""
    namespace = PidNamespace()
    if ProcessStart(os.getpid()) is None or not namespace:
        return  # without /proc every maker would look gone
    try:
        names = os.listdir(base)
    except OSError:
        return
    patterns = [Pattern(p) for p in prefixes]
    for name in names:
        m = next(filter(None, (p.fullmatch(name) for p in patterns)), None)
        if not m or int(m.group(1)) != namespace:
            continue
        path = os.path.join(base, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid():
            continue
        if ProcessStart(int(m.group(2))) == int(m.group(3)):
            continue
        # rmtree refuses a link at path and follows none below it.
        shutil.rmtree(path, ignore_errors=True)


def Make(prefix, base=None, stale=None):
    """A new directory (mkdtemp's, mode 0700) in base (None: TMPDIR's) named
    after this process, made once the stale ones of the prefixes stale
    (None: prefix alone) have gone from base; an OSError when base cannot
    hold it."""
    base = base or tempfile.gettempdir()
    RemoveStale(base, stale or (prefix,))
    return tempfile.mkdtemp(prefix=Mark(prefix), dir=base)
