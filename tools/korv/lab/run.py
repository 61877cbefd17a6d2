"""Runs the copy lab's groups of copy_bench as trials, and merges each side's
repetitions into one copy.json (scripts/bench; korv.cli.lab_run runs it alone).

A trial is one fresh process of each group: with --against-bench, one of
each side, back to back in a random order on the same processors, both
given the same environment padding and registration seed, so that a shift
of the host lasting longer than a trial hits both alike. --processes N is
the number of trials. One side writes DIR/copy.json; two write DIR/A/ (the
revision) and DIR/B/ (the working tree), each a lab directory with its own
copy.json. Every repetition is tagged with its trial (lab_trial), side
(lab_side), position in the trial (lab_position: first or second) and group
(lab_group); lab_process is its trial too, as reports before trials had it.

Besides its four built-in mixes, copy_bench replays the fleet's nine size
distributions and every recorded profile given (korv.copybench.mixes).

A layout bias of one process (where its code, heap and stack land) is
invisible to the repetitions inside it, so each trial gets its own:
address-space randomisation places its libraries, heap and stack, a random
0 to 4,095 bytes of environment shifts the stack further, and the
benchmarks are registered in an order shuffled by a seed of its own.

Every single-threaded benchmark runs in one process per trial, pinned to the
first processor the lab may use: one start-up and one first touch of the
buffers a trial instead of one a group. The thread group is a process of its
own on all of them.
"""
import errno
import json
import os
import random
import resource
import subprocess
import time

from korv.core import children
from korv.glibc import report as glibc_report
from korv.core import host_noise
from korv.copybench import merge as merge_reports
from korv.copybench import mixes as profile_mixes
from korv.lab import directory as lab_directory
from korv.copybench import names
from korv.copybench import trials as runner
from korv.lab.results import kWalks

# The benchmark library's notice that it was built as DEBUG; what it means
# here is measured (overhead/library_loop) and said once in the report.
kDebugNotice = "***WARNING*** Library was built as DEBUG"


class Group:
    def __init__(self, name, pattern, pinned, minTime, repetitions):
        self.name, self.pattern, self.pinned = name, pattern, pinned
        self.flags = [f"--benchmark_min_time={minTime}", f"--benchmark_repetitions={repetitions}"]
        self.repetitions = repetitions


kWindowPattern = "(program|batched|clock|overhead)/"
kMixPattern = "mix/"  # the built-in mixes and the replays (korv.copybench.mixes names them)
kThreadPattern = "^threads/"
kQuickTrials, kFullTrials = 30, 40


def SinglePattern(routines):
    """The single-threaded group: the block copies of the lab's routines,
    the mixes and the program's window."""
    return f"^({names.BlockFilter(routines, kWalks)}|{kMixPattern}|{kWindowPattern})"


def Design(quick, routines):
    """The window of the program's group, the groups and the trials by
    default. Three repetitions a process, so that its median drops the one
    repetition that an interruption spoiled; windows short enough that a
    quick run of two sides affords its trials within six minutes on two
    processors, builds included (docs/lab.md, "What the figures mean")."""
    single = SinglePattern(routines)
    if quick:
        return 0.002, [Group("single", single, True, 0.0005, 3),
                       Group("threads", kThreadPattern, False, 0.002, 3)], kQuickTrials
    return 0.005, [Group("single", single, True, 0.001, 3),
                   Group("threads", kThreadPattern, False, 0.005, 3)], kFullTrials


class LabError(Exception):
    """Why the lab stopped: a copy_bench process that failed, with its log's end."""


def Tail(path, lines=20):
    with open(path, errors="replace") as f:
        kept = [line for line in f if kDebugNotice not in line]
    return "".join(kept[-lines:])


def Count(bench, group, windowSeconds, mixFiles):
    listed = children.Run([bench, f"--program_window_seconds={windowSeconds}",
                             f"--benchmark_filter={group.pattern}", "--benchmark_list_tests"]
                            + [f"--mix_file={m}" for m in mixFiles],
                            capture_output=True, text=True)
    return len(listed.stdout.splitlines())


def RunProcess(bench, group, name, cpu, windowSeconds, out, layout, mixFiles):
    """One process of one group; a LabError when it fails. Returns the
    report's path, the start (monotonic) and the seconds it took."""
    part = os.path.join(out, "parts", f"{name}.json")
    log = os.path.join(out, "logs", f"{name}.log")
    flags = [f"--program_window_seconds={windowSeconds}", f"--benchmark_filter={group.pattern}"] \
        + [f"--mix_file={m}" for m in mixFiles] + runner.LayoutFlags(layout["registration_seed"]) \
        + runner.OutFlags(part) + group.flags
    status, started, seconds = runner.Run(
        runner.Command(bench, flags, [cpu] if group.pinned else None),
        runner.Environment(layout["padding_bytes"]), log)
    if status != 0:
        raise LabError(Tail(log) + f"copy_bench failed in group {group.name}, {name} (log: {log}).")
    CheckPart(part, f"group {group.name}, {name}", log)
    return part, started, seconds


def SpaceLeft(directory, probe=1 << 20):
    """False when a write of probe bytes into directory finds no space."""
    path = os.path.join(directory, f".space-probe-{os.getpid()}")
    try:
        with open(path, "wb") as f:
            f.write(b"\0" * probe)
            f.flush()
            os.fsync(f.fileno())
    except OSError as error:
        return error.errno not in (errno.ENOSPC, errno.EDQUOT)
    finally:
        try:
            os.remove(path)
        except OSError:
            pass
    return True


def CheckPart(part, what, log):
    """A LabError when a process that ended well left no complete report
    (copy_bench says nothing when its writes fail), naming a full disk."""
    try:
        with open(part, "rb") as f:
            report = json.loads(f.read())
        if isinstance(report, dict) and isinstance(report.get("benchmarks"), list):
            return
        why = "holds no benchmarks"
    except FileNotFoundError:
        why = "is missing"
    except (OSError, ValueError, RecursionError):
        why = "is incomplete"
    directory = os.path.dirname(os.path.dirname(part))
    if not SpaceLeft(os.path.dirname(part)):
        raise LabError(f"no space left in {directory}: the report of {what} {why} ({part}).")
    raise LabError(f"copy_bench's report of {what} {why} ({part}; log: {log}).")


def OwnProcessorSeconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Settings:
    """What a lab run measures: bench (copy_bench), out (its directory),
    quick, processes (trials; None: the design's), profiles (recorded
    profiles to replay), against_bench (side A's copy_bench, or None),
    revision (side A's commit), base (the commit side B's working tree is
    based on) and uncommitted (whether its tracked files differ from it)."""

    def __init__(self, bench, out, quick=False, processes=None, profiles=(), against_bench=None,
                 revision="", base="", uncommitted=False):
        self.bench, self.out, self.quick, self.processes = bench, out, quick, processes
        self.profile, self.against_bench, self.revision = list(profiles), against_bench, revision
        self.base, self.uncommitted = base, uncommitted


def Sides(args):
    """[(side, program, where its lab directory goes)]: the working tree
    alone, or revision A and the working tree B."""
    if args.against_bench is None:
        return [("", args.bench, args.out)]
    return [("A", args.against_bench, os.path.join(args.out, "A")),
            ("B", args.bench, os.path.join(args.out, "B"))]


def Run(args, say, note):
    """The lab's trials of args (Settings), each progress line to say and
    each warning to note; writes each side's copy.json. A LabError when a
    process fails or leaves no complete report; a profile_format.ProfileError
    for a bad profile; an OSError when a file cannot be written."""
    mixFiles, profiles = profile_mixes.WriteMixFiles(os.path.join(args.out, "mixes"),
                                                     args.profile)
    sides = Sides(args)
    # Each side's routines as its own copy_bench lists them: a revision
    # may have others than the working tree.
    listed = {bench: names.ListedRoutines(bench) for _, bench, _ in sides}
    everyListed = [r for _, bench, _ in sides for r in listed[bench]]
    routines, _ = names.LabRoutines(names.Ordered(set(everyListed), everyListed))
    windowSeconds, groups, trials = Design(args.quick, routines)
    trials = args.processes or trials
    for _, _, directory in sides:
        os.makedirs(os.path.join(directory, "parts"), exist_ok=True)
        os.makedirs(os.path.join(directory, "logs"), exist_ok=True)

    allowed = sorted(os.sched_getaffinity(0))
    cpu = allowed[0]
    settings = host_noise.Settings(cpu)
    randomisation = settings["randomize_va_space"]
    if randomisation != 2:
        shown = "unreadable" if randomisation is None else f"{randomisation}, not 2"
        note(f" Warning: address-space randomisation may be off or partial "
             f"(/proc/sys/kernel/randomize_va_space is {shown}): the trials may share "
             "one layout of code and data, and their spread then misses its bias.")

    counts = ", ".join(f"{group.name} {Count(args.bench, group, windowSeconds, mixFiles)} "
                       f"benchmarks x {group.repetitions}" for group in groups)
    say(f" {trials} trials, each a fresh process of every group{' and side' if len(sides) > 1 else ''}"
        f" ({counts}); single-threaded on processor {cpu}, threads on {len(allowed)}")
    chooser = random.SystemRandom()
    run = "%016x" % chooser.getrandbits(64)
    layouts = []
    parts = {side: [] for side, _, _ in sides}
    ownBefore = OwnProcessorSeconds()
    before = host_noise.Snapshot(allowed)
    started = time.monotonic()
    for trial in range(trials):
        for group in groups:
            layout = {"trial": trial, "group": group.name,
                      "padding_bytes": chooser.randint(0, runner.kLargestPadding),
                      "registration_seed": chooser.randint(1, (1 << 63) - 1)}
            order = list(sides)
            chooser.shuffle(order)
            layout["order"] = [side for side, _, _ in order]
            for position, (side, bench, directory) in enumerate(order):
                name = f"{group.name}-{trial + 1}"
                part, start, seconds = RunProcess(bench, group, name, cpu, windowSeconds,
                                                  directory, layout, mixFiles)
                layout[f"seconds{side}"] = round(seconds, 2)
                layout[f"start{side}"] = round(start - started, 2)
                tags = {"lab_trial": trial, "lab_process": trial, "lab_group": group.name}
                if side:
                    tags.update(lab_side=side, lab_position=("first", "second")[position])
                parts[side].append((part, tags))
            layouts.append(layout)
        say(f"   trial {trial + 1}/{trials} done, {time.monotonic() - started:.0f} s")
    elapsed = time.monotonic() - started
    after = host_noise.Snapshot(allowed)
    own = OwnProcessorSeconds() - ownBefore
    others, steal = host_noise.OtherShare(before, after, allowed, own, os.sysconf("SC_CLK_TCK"))

    library = glibc_report.Facts(os.path.join(os.path.dirname(args.bench), "libc_copy_probe"))
    for side, bench, directory in sides:
        merged = merge_reports.Merge([p for p, _ in parts[side]], [t for _, t in parts[side]])
        merged["context"]["lab"] = {
            "quick": args.quick, "processes": trials, "trials": trials, "run": run,
            "side": side, "revision": args.revision if side == "A" else "working tree",
            **({"base": args.base, "uncommitted_changes": args.uncommitted}
               if side == "B" and args.base else {}),
            "sides": [s for s, _, _ in sides], "allowed_processors": allowed,
            "measuring_processor": cpu, "seconds": round(elapsed, 1), "settings": settings,
            "layouts": layouts, "profiles": profiles, "c_library": library,
            "noise": {"loadavg_before": before["loadavg"], "loadavg_after": after["loadavg"],
                      "own_processor_seconds": round(own, 2), "others_share": others,
                      "steal_share": steal},
            "routines": listed[bench]}
        with open(os.path.join(directory, "copy.json"), "w") as f:
            json.dump(merged, f, indent=1)
            f.write("\n")
        for path, _ in parts[side]:
            os.remove(path)
        os.rmdir(os.path.join(directory, "parts"))
