"""Copy profiles: the spool files that the trace library writes, merged into
one profile, its JSON form, its summary and its size histogram.

The formats of both are described in korv.trace.profile_format.
"""

import array
import os
import re
import signal
import stat
import tempfile

from korv.trace.profile_format import (LargeClass, kAlignments, kExactSizes, kFormat, kHeaderBytes,
                                 kLargeClasses, kLongestDirectory, kProgramBytes, kRoutines,
                                 kRoutineWords, kSpoolBytes, kSpoolMagic, kSpoolVersion,
                                 kVersion)
from korv.core import gnuplot as plot
from korv.core.sizes import Quantity

kMoves = ["memmove", "__memmove_chk"]
kClasses = [("0", 0, 0), ("1-16", 1, 16), ("17-64", 17, 64), ("65-256", 65, 256),
            ("257-4096", 257, 4096), ("larger", 4097, None)]
kCountsName = re.compile(r"([0-9]+)-([0-9]+)\.counts")
kNoteName = re.compile(r"([0-9]+)-([0-9]+)\.(failed|exec|parent)")
kSteps = {"open": "the counts file could not be made",
          "reserve": "the space for the counts could not be reserved",
          "map": "the counts file could not be mapped"}
kMemcpys = ["memcpy", "__memcpy_chk", "mempcpy", "__mempcpy", "__mempcpy_chk"]


class Counts:
    """The counts of one routine, or of a sum of them, as flat arrays."""

    def __init__(self):
        self.sizes = array.array("Q", bytes(8 * kExactSizes))
        self.large = array.array("Q", bytes(8 * kLargeClasses))
        self.largeBytes = array.array("Q", bytes(8 * kLargeClasses))
        self.overlaps = 0
        self.alignment = array.array("Q", bytes(8 * kAlignments * kAlignments))

    def Add(self, other):
        for mine, theirs in ((self.sizes, other.sizes), (self.large, other.large),
                             (self.largeBytes, other.largeBytes),
                             (self.alignment, other.alignment)):
            for i, v in enumerate(theirs):
                if v:
                    mine[i] += v
        self.overlaps += other.overlaps

    def Calls(self):
        return sum(self.sizes) + sum(self.large)

    def Bytes(self):
        return sum(n * c for n, c in enumerate(self.sizes) if c) + sum(self.largeBytes)


def ReadSpoolFile(path):
    """(header dict, [Counts per routine]); or "incomplete" for a file the
    library made but whose process ended before it was ready; or why the
    file is not one of the library's."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        return f"cannot be read: {e.strerror}"
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return "not a regular file"
        data = f.read(kSpoolBytes + 1)
    if len(data) <= kSpoolBytes and not any(data[:8]):
        return "incomplete"
    if len(data) != kSpoolBytes or data[:8] != kSpoolMagic:
        return "not a counts file of the trace library"
    version, routines, pid, parentPid, headerBytes, routineBytes = \
        array.array("I", data[8:32])
    if version != kSpoolVersion or routines != len(kRoutines) or \
            routineBytes != 8 * kRoutineWords or headerBytes != kHeaderBytes:
        return f"written by another version of the trace library ({version})"
    program = data[32:32 + kProgramBytes].split(b"\0", 1)[0].decode("utf-8", "replace")
    afterFork = array.array("I", data[32 + kProgramBytes:36 + kProgramBytes])[0]
    words = array.array("Q", data[headerBytes:headerBytes + routines * routineBytes])
    counts = []
    for r in range(routines):
        base = r * kRoutineWords
        c = Counts()
        c.sizes = words[base:base + kExactSizes]
        base += kExactSizes
        c.large = words[base:base + kLargeClasses]
        base += kLargeClasses
        c.largeBytes = words[base:base + kLargeClasses]
        base += kLargeClasses
        c.overlaps = words[base]
        c.alignment = words[base + 1:base + 1 + kAlignments * kAlignments]
        counts.append(c)
    return {"pid": pid, "parentPid": parentPid, "program": program,
            "afterFork": bool(afterFork)}, counts


def OpenProgram(path):
    """The regular file at path opened for reading, or None. The path is
    one the command named (an .exec note's target, anyone's to plant): its
    links are resolved by name first, and the file itself is opened only
    when it is a regular file, non-blocking and not through a link, so that
    a FIFO or a device there is never opened or waited on."""
    real = os.path.realpath(path)
    try:
        if not stat.S_ISREG(os.lstat(real).st_mode):
            return None
        fd = os.open(real, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_NOCTTY
                     | os.O_CLOEXEC)
    except OSError:
        return None
    f = os.fdopen(fd, "rb")
    if not stat.S_ISREG(os.fstat(fd).st_mode):  # replaced since the lstat
        f.close()
        return None
    return f


def Interpreter(path):
    """The program that runs the script at path (its #! line), or None."""
    f = OpenProgram(path)
    if f is None:
        return None
    try:
        with f:
            first = f.readline(256)
    except OSError:
        return None
    words = first[2:].split() if first.startswith(b"#!") else []
    return os.fsdecode(words[0]) if words else None


def UnloadedExecs(images, execs):
    """[(pid, path)] of the programs that a process became by execve and
    that loaded no library: no image of that process (images: [(pid,
    program, afterFork)], counted or not) began with it."""
    began = {}
    for pid, program, afterFork in images:
        if not afterFork:
            began.setdefault(pid, []).append(program)
    unloaded = []
    for pid, path in execs:
        names = {os.path.realpath(path)}
        interpreter = Interpreter(path)
        if interpreter:
            names.add(os.path.realpath(interpreter))
        images = began.get(pid, [])
        match = next((i for i, program in enumerate(images) if program in names), None)
        if match is None:
            unloaded.append((pid, path))
        else:
            del images[match]
    return unloaded


class Spool:
    """What a spool directory held.
    processes, merged, uncounted: as in the profile ({routine: Counts} for
        merged), of COMMAND's processes only;
    strays: [(name, why it was not read)];
    outside: [(name, header)] of the counts files of processes that are
        not in COMMAND's tree, left out of the rest;
    users: the uids other than this process's that own files of the tree."""

    def __init__(self):
        self.processes, self.uncounted, self.strays, self.outside = [], [], [], []
        self.merged = {name: Counts() for name in kRoutines}
        self.users = set()


def InTree(links, command, tracer):
    """The indices of links ((pid, parent pid) of counts files and .parent
    notes) whose process is COMMAND (pid command) or descends from it: the
    parent of each is COMMAND, the tracer (which COMMAND's orphans are
    given to), or a process of the tree. Another process that finds the
    spool (its name is in the environment of COMMAND's processes) may load
    the library too, but its chain of parents leads elsewhere."""
    inside, pids = set(), {command}
    grown = True
    while grown:
        grown = False
        for i, (pid, parent) in enumerate(links):
            if i not in inside and (pid == command or parent in pids or parent == tracer):
                inside.add(i)
                pids.add(pid)
                grown = True
    return inside


def ReadSpool(directory, command, tracer):
    """A Spool of the files that the library left in directory, counting
    only those of COMMAND (pid command, started by pid tracer) and of the
    processes it started."""
    spool = Spool()
    read, execs, failed, parents = [], [], [], []

    def Order(name):
        m = kCountsName.fullmatch(name) or kNoteName.fullmatch(name)
        return (0, int(m.group(1)), int(m.group(2))) if m else (1, 0, 0)

    for name in sorted(os.listdir(directory), key=lambda n: (Order(n), n)):
        path = os.path.join(directory, name)
        counted = kCountsName.fullmatch(name)
        note = kNoteName.fullmatch(name)
        if counted:
            got = ReadSpoolFile(path)
            if got == "incomplete":
                spool.uncounted.append({"pid": int(counted.group(1)), "program": None,
                                        "reason": "it ended before its counts file was ready"})
                continue
            if isinstance(got, str):
                spool.strays.append((name, got))
                continue
            header, counts = got
            if header["pid"] != int(counted.group(1)):
                spool.strays.append((name, f"its header names another process ({header['pid']})"))
                continue
            read.append((name, header, counts, Owner(path)))
        elif note and os.path.islink(path):
            target = os.readlink(path)
            pid = int(note.group(1))
            if note.group(3) == "exec":
                execs.append((pid, target, Owner(path)))
                continue
            if note.group(3) == "parent":
                if target.isdigit():
                    parents.append((pid, int(target)))
                else:
                    spool.strays.append((name, "not a note of the trace library"))
                continue
            step, number, afterFork, program = (target.split(" ", 3) + ["", "", ""])[:4]
            if step not in kSteps or not number.isdigit() or afterFork not in ("0", "1"):
                spool.strays.append((name, "not a note of the trace library"))
                continue
            failed.append((pid, program, afterFork == "1", Owner(path),
                           f"{kSteps[step]} in {directory}: {os.strerror(int(number))}"))
        else:
            spool.strays.append((name, "not a file of the trace library"))

    inside = InTree([(h["pid"], h["parentPid"]) for _, h, _, _ in read] + parents,
                    command, tracer)
    for i, (name, header, counts, owner) in enumerate(read):
        header["calls"] = sum(c.Calls() for c in counts)
        if i not in inside:
            spool.outside.append((name, header))
            continue
        for routine, c in zip(kRoutines, counts):
            spool.merged[routine].Add(c)
        spool.processes.append(header)
        spool.users.add(owner)
    # A note names no parent: it is left out only with the counts of its
    # process, when they show that the process is not of the tree.
    foreign = {h["pid"] for _, h in spool.outside} - {p["pid"] for p in spool.processes}
    failed = [f for f in failed if f[0] not in foreign]
    execs = [e for e in execs if e[0] not in foreign]
    for pid, program, _, owner, reason in failed:
        spool.uncounted.append({"pid": pid, "program": program or None, "reason": reason})
        spool.users.add(owner)
    images = [(p["pid"], p["program"], p["afterFork"]) for p in spool.processes] + \
        [(pid, program, afterFork) for pid, program, afterFork, _, _ in failed]
    for pid, path in UnloadedExecs(images, [(pid, path) for pid, path, _ in execs]):
        spool.uncounted.append({"pid": pid, "program": path, "reason": WhyNotLoaded(path)})
    spool.users.update(owner for _, _, owner in execs)
    spool.users.discard(os.geteuid())
    spool.users.discard(None)
    return spool


def Owner(path):
    """The uid that owns path itself (not a link's target), or None."""
    try:
        return os.lstat(path).st_uid
    except OSError:
        return None


def SpoolLines(spool, command):
    """Lines of the summary on the files of the spool that were not counted
    as COMMAND's (pid command), and on who else could have written there."""
    lines = []
    if spool.outside:
        n = len(spool.outside)
        calls = sum(h["calls"] for _, h in spool.outside)
        who = [f"{name} ({h['program'] or '?'}, parent {h['parentPid']})"
               for name, h in spool.outside]
        shown = ", ".join(who[:5]) + (f" and {n - 5} more" if n > 5 else "")
        lines.append(f" ignored: {n} counts file{'s' if n != 1 else ''} ({calls:,} calls) of "
                     f"processes outside the traced tree, {shown}: the chain of parent "
                     f"processes does not lead to COMMAND (pid {command})")
    for uid in sorted(spool.users):
        lines.append(f" caution: processes of COMMAND ran as {UserName(uid)}: any other "
                     "process of that user can read the counts directory's name in their "
                     "environment (or attach to them), and then add counts under a pid of this "
                     "trace, or remove theirs; such counts cannot be told from COMMAND's own")
    return lines


def UserName(uid):
    import pwd
    try:
        return f"uid {uid} ({pwd.getpwuid(uid).pw_name})"
    except KeyError:
        return f"uid {uid}"


def RoutineJson(c):
    return {
        "calls": c.Calls(),
        "bytes": c.Bytes(),
        "overlappingCalls": c.overlaps,
        "sizes": [[n, v] for n, v in enumerate(c.sizes) if v],
        "largeSizes": [[*LargeClass(i), v, c.largeBytes[i]] for i, v in enumerate(c.large) if v],
        "alignment": [[i // kAlignments, i % kAlignments, v]
                      for i, v in enumerate(c.alignment) if v],
    }


def SignalName(number):
    """SIGPIPE; SIGRTMIN+N for the real-time signals, which have no names."""
    try:
        return signal.Signals(number).name
    except ValueError:
        pass
    if signal.SIGRTMIN <= number <= signal.SIGRTMAX:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"
    return f"signal {number}"


def ProfileJson(command, returncode, processes, merged, uncounted):
    total = Counts()
    for c in merged.values():
        total.Add(c)
    routines = {name: RoutineJson(merged[name]) for name in kRoutines}
    routines["all"] = RoutineJson(total)
    return {
        "format": kFormat,
        "version": kVersion,
        "command": list(command),
        "exitStatus": returncode if returncode >= 0 else None,
        "signal": SignalName(-returncode) if returncode < 0 else None,
        "processes": processes,
        "uncounted": uncounted,
        "routines": routines,
    }


# ---- the summary ----

def Share(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def ClassCounts(routine):
    """[(label, calls, bytes)] of the summary's size classes."""
    exact = dict(routine["sizes"])
    out = []
    for label, low, high in kClasses:
        if high is None:
            calls = sum(c for _, _, c, _ in routine["largeSizes"])
            bytes_ = sum(b for _, _, _, b in routine["largeSizes"])
        else:
            calls = sum(c for n, c in exact.items() if low <= n <= high)
            bytes_ = sum(n * c for n, c in exact.items() if low <= n <= high)
        out.append((label, calls, bytes_))
    return out


def AlignmentMix(routine):
    """Shares of the calls by destination and source address modulo 16 and 64."""
    both16 = same16 = other16 = both64 = 0
    for d, s, c in routine["alignment"]:
        if d % 16 == 0 and s % 16 == 0:
            both16 += c
        elif d % 16 == s % 16:
            same16 += c
        else:
            other16 += c
        if d == 0 and s == 0:
            both64 += c
    return both16, same16, other16, both64


def ProcessCount(profile):
    """Processes, not images: an exec, or the fork child's image before it,
    is the same process."""
    return len({p["pid"] for p in profile["processes"]})


def UncountedLines(profile):
    """One line per reason why program images were not counted."""
    reasons = {}
    for u in profile.get("uncounted", []):
        who = f"{u['program']} (pid {u['pid']})" if u["program"] else f"pid {u['pid']}"
        reasons.setdefault(u["reason"], []).append(who)
    lines = []
    for reason, who in reasons.items():
        shown = ", ".join(who[:5]) + (f" and {len(who) - 5} more" if len(who) > 5 else "")
        lines.append(f" not counted: {len(who)} program image{'s' if len(who) != 1 else ''}, "
                     f"{shown}: {reason}")
    return lines


def SummaryLines(profile, outPath, chartNote):
    every = profile["routines"]["all"]
    calls = every["calls"]
    lines = []
    count = ProcessCount(profile)
    by = ", ".join(f"{name} {Share(profile['routines'][name]['calls'], calls)}"
                   for name in kRoutines if profile["routines"][name]["calls"])
    lines.append(f" trace: {count} process{'es' if count != 1 else ''}, {calls:,} calls, "
                 f"{Quantity(every['bytes'])} copied ({by})")
    lines.append(f" {'size (B)':<10}{'calls':>16}{'share':>8}{'of bytes':>10}")
    for label, c, b in ClassCounts(every):
        lines.append(f" {label:<10}{c:>16,}{Share(c, calls):>8}{Share(b, every['bytes']):>10}")
    top = sorted(every["sizes"], key=lambda nc: (-nc[1], nc[0]))[:10]
    lines.append(" most frequent sizes: "
                 + ", ".join(f"{n} B {Share(c, calls)}" for n, c in top))
    both16, same16, other16, both64 = AlignmentMix(every)
    lines.append(f" alignment (addresses mod 16): both aligned {Share(both16, calls)}, "
                 f"same offset {Share(same16, calls)}, different offsets "
                 f"{Share(other16, calls)}; both 64-byte aligned {Share(both64, calls)}")
    moves = sum(profile["routines"][m]["calls"] for m in kMoves)
    overlapping = sum(profile["routines"][m]["overlappingCalls"] for m in kMoves)
    lines.append(f" overlapping memmove calls: {overlapping:,} of {moves:,}"
                 + (f" ({Share(overlapping, moves)})" if moves else ""))
    copies = sum(profile["routines"][m]["calls"] for m in kMemcpys)
    overlapping = sum(profile["routines"][m]["overlappingCalls"] for m in kMemcpys)
    if overlapping:
        lines.append(f" WARNING: {overlapping:,} of {copies:,} memcpy calls "
                     f"({Share(overlapping, copies)}) copy between overlapping ranges: "
                     "what they leave is undefined, and another memcpy (the drop-in) "
                     "may leave different bytes")
    else:
        lines.append(f" overlapping memcpy calls: 0 of {copies:,}")
    lines.extend(UncountedLines(profile))
    lines.append(f" profile: {outPath}" + (f"; {chartNote}" if chartNote else ""))
    return lines


# ---- why nothing was recorded ----

def ElfInterpreter(path):
    """True when the ELF file at path names a program interpreter (it is
    dynamically linked), False when it names none, None when it is no
    64-bit little-endian ELF file."""
    f = OpenProgram(path)
    if f is None:
        return None
    try:
        with f:
            head = f.read(64)
            if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
                return None
            phoff = int.from_bytes(head[32:40], "little")
            phentsize = int.from_bytes(head[54:56], "little")
            phnum = int.from_bytes(head[56:58], "little")
            f.seek(phoff)
            table = f.read(phentsize * phnum)
    except OSError:
        return None
    PT_INTERP = 3
    return any(int.from_bytes(table[i:i + 4], "little") == PT_INTERP
               for i in range(0, len(table) - 3, phentsize))


def WhyNoCalls(executable, profile):
    """A sentence on why the trace saw no calls of the program at executable."""
    loaded = ProcessCount(profile)
    if profile.get("uncounted"):
        return (f"{len(profile['uncounted'])} program image"
                f"{'s' if len(profile['uncounted']) != 1 else ''} could not be counted (below)"
                + (f"; the library was loaded in {loaded} more process"
                   f"{'es' if loaded != 1 else ''}, which called no traced routine"
                   if loaded else ""))
    if loaded:
        return (f"the library was loaded in {loaded} process{'es' if loaded != 1 else ''}, "
                "but none called a traced routine (copies the compiler inlined, made "
                "inside the C library itself, or made by the kernel for copy_file_range, "
                "sendfile or splice, as cp and cat do, are not seen)")
    if executable is None:
        return "the library was not loaded"
    return WhyNotLoaded(executable)


def WhyNotLoaded(executable):
    """Why the program at executable did not load the library."""
    path = Interpreter(executable) or executable
    try:
        st = os.stat(path)
    except OSError:
        return "the library was not loaded"
    if (st.st_mode & stat.S_ISUID and st.st_uid != os.getuid()) or \
       (st.st_mode & stat.S_ISGID and st.st_gid not in (os.getgid(), *os.getgroups())):
        return (f"{path} is setuid or setgid to another user, so it runs in secure-execution "
                "mode, where the dynamic loader ignores LD_PRELOAD")
    try:
        if os.getxattr(path, "security.capability"):
            return (f"{path} has file capabilities, so it runs in secure-execution mode, "
                    "where the dynamic loader ignores LD_PRELOAD")
    except OSError:
        pass
    interpreter = ElfInterpreter(path)
    if interpreter is False:
        return (f"{path} is statically linked: no dynamic loader runs, so nothing applies "
                "LD_PRELOAD")
    if interpreter is None:
        return f"{path} is not a 64-bit x86-64 dynamically linked program"
    return ("the library was not loaded: the program ran without LD_PRELOAD or "
            "KORV_TRACE_DIR (a program that starts it may have cleared them)")


# ---- the histogram ----

def HistogramBins(routine):
    """[(label, calls, bytes)]: 0, 1, 2, 3-4, 5-8, ... up to the largest class seen."""
    bins = [["0", 0, 0], ["1", 0, 0]]
    for bits in range(1, 13):
        low, high = (1 << (bits - 1)) + 1, 1 << bits
        bins.append([f"{low}-{high}" if low < high else str(high), 0, 0])
    for n, c in routine["sizes"]:
        index = 0 if n == 0 else 1 if n == 1 else 1 + (n - 1).bit_length()
        bins[index][1] += c
        bins[index][2] += n * c
    for low, high, c, b in routine["largeSizes"]:
        bins.append([f"{Quantity(low - 1)}-{Quantity(high)}".replace(".00 ", ""), c, b])
    while len(bins) > 2 and bins[-1][1] == 0:
        bins.pop()
    return bins


def ChartScript(bins, title, dataName, pngName):
    width = max(640, 40 * len(bins) + 200)
    return (plot.Terminal(width, 480) + f"\nset output '{pngName}'\n"
            f"set title {plot.Quote(title)}\n"
            "set style data histograms\nset style histogram clustered gap 1\n"
            "set style fill solid 0.8 border -1\nset boxwidth 0.9\n"
            "set key outside right top vertical\nset grid ytics\n"
            "set ylabel 'share (%)'\nset xlabel 'size (bytes)'\n"
            "set xtics rotate by -45\nset yrange [0:*]\n"
            f"plot '{dataName}' using 2:xtic(1) title 'calls' lc rgb '#d62728', \\\n"
            f"  '' using 3 title 'bytes' lc rgb '#1f77b4'\n")


def DrawHistogram(profile, pngPath, work, gnuplot):
    """Renders the size histogram into pngPath; returns None or why it could not."""
    if gnuplot is None:
        return plot.Find()[1] or plot.kNotInstalled
    every = profile["routines"]["all"]
    bins = HistogramBins(every)
    calls = every["calls"] or 1
    bytes_ = every["bytes"] or 1
    data = os.path.join(work, "histogram.dat")
    with open(data, "w") as f:
        for label, c, b in bins:
            f.write(f'"{label}" {100.0 * c / calls:.4f} {100.0 * b / bytes_:.4f}\n')
    title = "copies by size: " + " ".join(profile["command"])[:100]
    failure = plot.Draw(gnuplot, ChartScript(bins, title, "histogram.dat", "histogram.png"),
                        work, "histogram")
    if failure is not None:
        return plot.FailureText(failure)
    try:
        with open(os.path.join(work, "histogram.png"), "rb") as f:
            ReplaceFile(pngPath, f.read())
    except OSError as e:
        return f"cannot write {pngPath}: {e.strerror}"
    return None


def ReplaceFile(path, data):
    """Writes data to path through a new file in the same directory and a
    rename: a file or a link already at path is replaced, never written
    through, and the rename stays on one file system."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=directory,
                                     prefix="." + os.path.basename(path)[:200] + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(f.fileno(), 0o666 & ~mask)
        os.rename(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
