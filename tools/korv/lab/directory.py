"""The results directory of scripts/bench: a run is written into
DIR.incomplete/ and renamed to DIR when it is complete, so that an earlier
run in DIR is replaced as a whole and an interrupted one never mixes with
it. One run at a time holds the lock on DIR.incomplete/; a DIR that holds
files no lab run writes is not the lab's to replace."""

import errno
import fcntl
import os
import shutil

from korv.lab import charts as lab_charts

kWorkSuffix = ".incomplete"
kMark = "INCOMPLETE"
kSides = ("A", "B")
# The comparison of a run's two sides (scripts/compare writes them there).
kCompareTable = "compare.txt"
kCompareStem = "compare"
kCompareImage = kCompareStem + ".png"
# What a lab run writes into a directory of its own (and into each side's).
kLabNames = frozenset(
    ["copy.json", "tables.txt", "logs", "mixes", "parts", "gnuplot", kMark,
     kCompareTable, kCompareImage]
    + [f"{name}.png" for name, _ in lab_charts.kCharts] + list(kSides))


class DirectoryError(Exception):
    pass


def Foreign(directory):
    """The names under directory that no lab run writes (its sides looked
    into too), sorted."""
    foreign = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name not in kLabNames:
            foreign.append(name)
        elif name in kSides and os.path.isdir(path):
            foreign += [os.path.join(name, n) for n in Foreign(path)]
    return foreign


def _Refuse(directory, what):
    if os.path.lexists(directory) and not os.path.isdir(directory):
        raise DirectoryError(f"{directory} is not a directory")
    if os.path.islink(directory):
        raise DirectoryError(f"{directory} is a symbolic link; give the directory it names")
    if os.path.isdir(directory):
        foreign = Foreign(directory)
        if foreign:
            shown = ", ".join(foreign[:3]) + (", ..." if len(foreign) > 3 else "")
            raise DirectoryError(
                f"{directory} holds files that a lab run does not write ({shown}), so it is "
                f"not replaced; {what}")


def Prepare(out):
    """(DIR, its work directory), absolute; the work directory made."""
    out = os.path.abspath(out)
    if os.path.dirname(out) == out:
        raise DirectoryError(f"{out} cannot be replaced by a lab run; choose a directory in it")
    work = out + kWorkSuffix
    _Refuse(out, "choose another --out, or empty it")
    _Refuse(work, "move it away or choose another --out")
    try:
        os.makedirs(os.path.dirname(out), exist_ok=True)
        os.makedirs(work, exist_ok=True)
    except OSError as error:
        raise DirectoryError(f"cannot make the results directory {out}: {error.strerror}") \
            from None
    return out, work


def Lock(out, work):
    """The descriptor that holds work's lock while it is open (children
    that inherit it hold it too); a DirectoryError when another run has it."""
    descriptor = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(descriptor)
        raise DirectoryError(f"another run is writing into {out} (its work in {work}); wait for "
                             "it or choose another --out") from None
    return descriptor


def Clear(work):
    """Empties the work directory an earlier, unfinished run left."""
    for name in os.listdir(work):
        path = os.path.join(work, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def MarkIncomplete(work, why):
    """Best effort: on a full disk the directory's name still says it."""
    try:
        with open(os.path.join(work, kMark), "w") as f:
            f.write(f"This directory holds an unfinished lab run, not a complete one: {why}.\n")
    except OSError:
        pass


def Finish(work, out):
    """work renamed to out; an earlier out is moved aside first and removed
    after, so that out is at every moment either the old run or the new."""
    old = None
    if os.path.lexists(out):
        old = f"{out}.old-{os.getpid()}"
        os.rename(out, old)
    os.rename(work, out)
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


def NoSpace(error, directory):
    """The lab's words for a write that failed: 'no space left in DIR' when
    that is why."""
    if getattr(error, "errno", None) in (errno.ENOSPC, errno.EDQUOT):
        return f"no space left in {directory}"
    return f"{error.filename or directory}: {error.strerror or error}"
