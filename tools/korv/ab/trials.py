"""The A/B of a program (scripts/ab; its usage is korv.cli.ab's): its two
sides, their interleaved trials, and the outcome they give, as a value
(AbOutcome) that scripts/ab prints and scripts/tune reads. Anything that
stops an A/B is an AbError with the exit status that scripts/ab promises."""

import errno
import hashlib
import math
import os
import platform
import random
import shutil
import subprocess
import tempfile
import time

from korv.ab import environment as ab_environment
from korv.ab import place as ab_place
from korv.core import build_tree
from korv.core import interruption
from korv.core import owned_dirs
from korv.glibc import settings as glibc_settings
from korv.core import paired_stats, trial_stats, verdict_words

kLibraryName = ab_environment.kLibraryName
kExitInvalid = 1
kExitNotExecutable = 126
kExitNotFound = 127
kOverlapNote = (
    "FastCopy keeps memcpy's contract and no more: the C library's memcpy\n"
    "happens to survive some overlapping copies (a destination above an\n"
    "overlapping source) that FastCopy does not, so a difference can be the\n"
    "program's own fault, a memcpy that should have been a memmove.")
kDropIn, kSetting, kSame = "drop-in", "env", "same"
kBaseline = "baseline"  # scripts/tune's: side A a GLIBC_TUNABLES of the user's
# How a trial runs its two sides: one after the other in a random order, or
# both at once on their own processors (duet).
kAlternate, kDuet = "alternate", "duet"
kSchedules = (kAlternate, kDuet)
kDefaultSchedule = kAlternate
# The sequential A/B: the first look, and the most trials a plan may have.
kFirstLook = 8
kMostTrials = 200
# The default budget: what decides a 10% change of a 2-second program on a
# busy 2-core host (its trials' wall log ratios spread by about 0.03 there).
kDefaultBudget = 240.0
# The scratch directories of scripts/ab, named after the run that makes
# them (owned_dirs), so that a run that was killed leaves none for good.
kScratchPrefixes = ("korv-ab-", "korv-ab-check-")


class AbError(Exception):
    """Why an A/B cannot be run, with the exit status that says so."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def ResolveCommand(name, tool="ab"):
    """The program's path; an AbError, as a shell would say it, when it
    cannot be run: the messages begin with the tool's name."""
    path = name if "/" in name else shutil.which(name)
    if path is None or not os.path.exists(path):
        raise AbError(f"{tool}: {name}: command not found", kExitNotFound)
    if os.path.isdir(path) or not os.access(path, os.X_OK):
        raise AbError(f"{tool}: {name}: not an executable file", kExitNotExecutable)
    return path


def BuildLibrary(progress):
    """The drop-in built in build/ab of this tree; an AbError when that fails."""
    progress(f" Building {kLibraryName} (Release) in {build_tree.BuildTree('ab')} ...")
    try:
        build = build_tree.BuildTarget("ab", "korv_memcpy_drop_in")
    except build_tree.BuildError as error:
        if error.program:
            raise AbError(f"ab: cannot run {error.program}: {error.strerror} (Debian package "
                          "cmake)", kExitInvalid)
        raise AbError(f"ab: building the drop-in failed (log: {error.log})", kExitInvalid)
    return os.path.join(build, "fastcopy", kLibraryName)


def DropInLibrary(library, progress):
    """The drop-in's absolute path; an AbError when it cannot be preloaded."""
    if library is None:
        library = BuildLibrary(progress)
    library = os.path.abspath(library)
    if not os.path.isfile(library):
        raise AbError(f"ab: no drop-in library at {library}", kExitInvalid)
    if any(separator in library for separator in " :"):
        # LD_PRELOAD splits its list at these.
        raise AbError(f"ab: the drop-in's path may hold no space or colon: {library}",
                      kExitInvalid)
    return library


class Sides:
    """What the two sides are: their labels, the report's lines that say
    so, their environments, and the drop-in's mark file (None without the
    drop-in)."""

    def __init__(self, mode, labels, ratioTitle, lines, environments, mark=None):
        self.mode, self.labels, self.ratioTitle, self.lines = mode, labels, ratioTitle, lines
        self.environments, self.mark = environments, mark


def SettingSides(program, settings):
    """Side B with the variables of --env; an AbError when a GLIBC_TUNABLES
    setting would not be in effect for program."""
    lines = []
    for name, value in settings:
        lines.append(f" Side B: {name}={value}")
        if name in os.environ:
            lines.append(f"   (side A runs without {name}, which this environment sets "
                         f"to '{os.environ[name]}')")
        if name != glibc_settings.kVariable:
            lines.append(f"   not checked: only {glibc_settings.kVariable} is shown in effect")
            continue
        shown, refusal = ab_environment.TunablesInEffect(program, value)
        if refusal:
            raise AbError(f"ab: not run: {refusal}", kExitInvalid)
        lines.append(f"   in effect for {program}:")
        lines.extend(f"     {line}" for line in shown)
    return Sides(kSetting, ("without", "with"), "With / without",
                 lines, ab_environment.SettingEnvironments(settings))


def BaselineSides(program, baseline, value):
    """Side A with GLIBC_TUNABLES=baseline (the setting this environment
    runs), side B with value (empty: the defaults); an AbError when value
    would not be in effect for program."""
    variable = glibc_settings.kVariable
    lines = [f" Side A: {variable}={baseline} (the baseline: this environment's setting)"]
    if value:
        shown, refusal = ab_environment.TunablesInEffect(program, value)
        if refusal:
            raise AbError(f"ab: not run: {refusal}", kExitInvalid)
        lines.append(f" Side B: {variable}={value}")
        lines.append(f"   in effect for {program}:")
        lines.extend(f"     {line}" for line in shown)
    else:
        lines.append(f" Side B: the C library's defaults ({variable} unset)")
    return Sides(kBaseline, ("baseline", "side B"), "B / baseline", lines,
                 ab_environment.BaselineEnvironments(variable, baseline, value))


def MakeSides(mode, library, settings, program, scratch, progress):
    """The sides of mode (kSame, kSetting with settings [(name, value)], or
    kDropIn with library, None: built here)."""
    if mode == kSame:
        return Sides(kSame, ("side A", "side B"), "B / A",
                     [" Both sides: COMMAND as this environment has it (an A/A run: any "
                      "verdict but same is a false positive of this host)"],
                     ab_environment.SameEnvironments())
    if mode == kSetting:
        return SettingSides(program, settings)
    library = DropInLibrary(library, progress)
    mark = os.path.join(scratch, "loaded")
    return Sides(kDropIn, ("C library", "drop-in"), "Drop-in / C library",
                 [f" Drop-in: {library}"], ab_environment.DropInEnvironments(library, mark),
                 mark)


class Run:
    """One timed run: wall and processor seconds, exit status (negative: the
    signal), the digest and size of its standard output, the number of
    processes that loaded the drop-in, and the start of its standard error."""

    def __init__(self, wall, processor, status, digest, size, loads, errors):
        self.wall, self.processor, self.status = wall, processor, status
        self.digest, self.size, self.loads, self.errors = digest, size, loads, errors


def FileDigest(file):
    file.seek(0)
    digest, size = hashlib.sha256(), 0
    while True:
        block = file.read(1 << 20)
        if not block:
            return digest.hexdigest(), size
        digest.update(block)
        size += len(block)


def ReadLoads(mark):
    """The number of processes that wrote the mark file, which is then
    removed; a mark that is not a plain file (COMMAND made it a link) is
    not followed and counts none."""
    if mark is None:
        return 0
    try:
        descriptor = os.open(mark, os.O_RDONLY | os.O_NOFOLLOW)
    except FileNotFoundError:
        return 0
    except OSError:
        os.unlink(mark)
        return 0
    with os.fdopen(descriptor) as file:
        # A process that execs loads the drop-in again under the same id.
        loads = len(set(file.read().split()))
    os.unlink(mark)
    return loads


def RunOnce(program, command, environment, mark, scratch, place=None):
    """One run of COMMAND; place (an ab_place.Place) gives its working
    directory and notes the processes it leaves. Interrupted stops the
    run's process group and propagates."""
    place = place or ab_place.Place()
    cwd = EnterPlace(place, scratch)
    with tempfile.TemporaryFile(dir=scratch) as out, tempfile.TemporaryFile(dir=scratch) as err:
        start = time.perf_counter()
        child = None
        try:
            with interruption.Deferring():
                child = subprocess.Popen(command, executable=program,  # argv[0] as given
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         env=environment, cwd=cwd, process_group=0)
            # wait4 gives the child's processor time, its waited-for children's included.
            _, status, usage = os.wait4(child.pid, 0)
        except interruption.Interrupted as stop:
            if child is not None:
                interruption.StopGroup(child.pid, stop.number)
                child.returncode = 0  # waited for: Popen must not wait again
                place.Leave(scratch, child.pid, completed=False)
            raise
        except OSError as error:
            # As a shell says it: a file that cannot be executed (no #! line,
            # another machine's binary) is 126, one that went away 127.
            raise AbError(f"ab: {command[0]}: {error.strerror}",
                          kExitNotFound if error.errno == errno.ENOENT else kExitNotExecutable)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        digest, size = FileDigest(out)
        err.seek(0)
        errors = err.read(2000)
    place.Leave(scratch, child.pid)
    return Run(wall, usage.ru_utime + usage.ru_stime, child.returncode, digest, size,
               ReadLoads(mark), errors)


def RunDuet(program, command, sides, scratch, cpuSets, place=None, bFirst=False):
    """Both sides at once, side k on the processors cpuSets[k], each in a
    scratch directory of its own, side B started first with bFirst: (A's
    run, B's run), each timed from its own start to its own end (its group polled every half millisecond,
    since this process may be the subreaper of others). Interrupted stops
    both groups and propagates."""
    place = place or ab_place.Place()
    parents = [os.path.join(scratch, side) for side in ("a", "b")]
    for parent in parents:
        os.makedirs(parent, exist_ok=True)
    cwds = [EnterPlace(place, parent) for parent in parents]
    files = [(tempfile.TemporaryFile(dir=scratch), tempfile.TemporaryFile(dir=scratch))
             for _ in range(2)]
    children, ended, starts = [None, None], {}, [None, None]
    try:
        with interruption.Deferring():
            for k in ((1, 0) if bFirst else (0, 1)):
                starts[k] = time.perf_counter()
                children[k] = subprocess.Popen(
                    command, executable=program, stdin=subprocess.DEVNULL, stdout=files[k][0],
                    stderr=files[k][1], env=sides.environments[k], cwd=cwds[k],
                    process_group=0, preexec_fn=lambda cpus=cpuSets[k]: os.sched_setaffinity(0, cpus))
        while len(ended) < 2:
            for k in range(2):
                if k not in ended:
                    pid, status, usage = os.wait4(children[k].pid, os.WNOHANG)
                    if pid:
                        ended[k] = (time.perf_counter() - starts[k], status, usage)
            time.sleep(0.0005)
    except interruption.Interrupted as stop:
        for k, child in enumerate(children):
            if child is not None and k not in ended:
                interruption.StopGroup(child.pid, stop.number)
                child.returncode = 0
                place.Leave(parents[k], child.pid, completed=False)
        raise
    except OSError as error:
        raise AbError(f"ab: {command[0]}: {error.strerror}",
                      kExitNotFound if error.errno == errno.ENOENT else kExitNotExecutable)
    runs = []
    for k in range(2):
        wall, status, usage = ended[k]
        children[k].returncode = os.waitstatus_to_exitcode(status)
        out, err = files[k]
        digest, size = FileDigest(out)
        err.seek(0)
        runs.append(Run(wall, usage.ru_utime + usage.ru_stime, children[k].returncode, digest,
                        size, 0, err.read(2000)))
        out.close()
        err.close()
        place.Leave(parents[k], children[k].pid)
    return tuple(runs)


def RunTrials(program, command, sides, runs, scratch, rng, schedule=kAlternate, place=None):
    """[(side A's run, side B's run)] in trial order, and the number of
    trials that ran side B first."""
    trials, bFirst = [], 0
    for _ in range(runs):
        trial, first = OneTrial(program, command, sides, scratch, rng, schedule, len(trials),
                                place)
        trials.append(trial)
        bFirst += first
    return trials, bFirst


def CpuSets(allowed):
    """The two halves of the allowed processors, one a side in a duet."""
    half = max(1, len(allowed) // 2)
    return set(allowed[:half]), set(allowed[half:2 * half])


def OneTrial(program, command, sides, scratch, rng, schedule, number, place=None):
    """(side A's run, side B's run) of one trial, and 1 when side B went
    first (alternate) or took the first half of the processors (duet)."""
    if schedule == kDuet:
        # Swapping the halves every trial keeps a difference between the
        # processors (their caches, a neighbour's load) off one side.
        first = number % 2
        sets = CpuSets(sorted(os.sched_getaffinity(0)))
        return RunDuet(program, command, sides, scratch, sets[::-1] if first else sets,
                       place, bool(first)), first
    # A random order keeps a drift of the host's load, or a rhythm of its
    # own, from favouring one side.
    first = rng.randrange(2)
    results = [None, None]
    for side in ((first, 1 - first)):
        results[side] = RunOnce(program, command, sides.environments[side], sides.mark, scratch,
                                place)
    return tuple(results), first


def TrialSeconds(pilot, schedule):
    return pilot * (1.0 if schedule == kDuet else 2.0)


def SequentialPlan(pilot, budget, schedule):
    """The looks of an A/B: from kFirstLook trials to as many as the budget
    holds at the pilot's length (at most kMostTrials): a short program gets
    more trials, and the level is spent over the looks."""
    last = int(budget / max(TrialSeconds(pilot, schedule), 1e-3))
    return paired_stats.DefaultPlan(kFirstLook, min(kMostTrials, max(kFirstLook, last)))


def SequentialTrials(program, command, sides, scratch, rng, plan, deadline, band, schedule,
                     place=None):
    """Trials until decided (paired_stats.Decide on the wall times' log
    ratios), the plan's last look or the deadline: (trials, bFirst,
    Decision)."""
    trials, bFirst, seconds = [], 0, None
    while len(trials) < plan.looks[-1]:
        if seconds is not None and time.monotonic() + seconds > deadline:
            break
        began = time.monotonic()
        trial, first = OneTrial(program, command, sides, scratch, rng, schedule, len(trials),
                                place)
        seconds = time.monotonic() - began
        trials.append(trial)
        bFirst += first
        if len(trials) in plan.looks:
            decision = paired_stats.Decide(WallLogs(trials), plan, band)
            if decision.stopped:
                return trials, bFirst, decision
    decision = paired_stats.Decide(WallLogs(trials), plan, band,
                                   out_of_budget=len(trials) < plan.looks[-1])
    return trials, bFirst, decision


def WallLogs(trials):
    return [math.log(b.wall / a.wall) for a, b in trials]


def Decimals(value):
    """Enough decimals for four significant digits of value."""
    return max(0, 3 - math.floor(math.log10(value))) if value > 0 else 3


def Seconds(value, places=None):
    return f"{value:.{Decimals(value) if places is None else places}f}"


def SpreadRow(label, values):
    s = trial_stats.TimeSpread(values)
    places = Decimals(s.median)
    return (f"   {label:<11} {Seconds(s.median, places):>9} s   middle half "
            f"{Seconds(s.lowerQuartile, places)}..{Seconds(s.upperQuartile, places)}   "
            f"all {Seconds(s.least, places)}..{Seconds(s.most, places)}")


def DescribeSize(size):
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size} bytes"


def DescribeStatus(status):
    return f"signal {-status}" if status < 0 else f"exit status {status}"


# How the outputs' lines name each side.
kWithout = {kDropIn: "without the drop-in", kSetting: "without the environment",
            kSame: "on side A", kBaseline: "with the baseline"}
kWith = {kDropIn: "with the drop-in", kSetting: "with the environment", kSame: "on side B",
         kBaseline: "on side B"}
kAgainst = {kDropIn: "without it", kSetting: "without it", kSame: "on side A",
            kBaseline: "with the baseline"}


def OutputReport(mode, baseline, candidate):
    """(lines, loud lines): what the outputs and exit statuses say."""
    lines, loud = [], []
    without, with_, against = kWithout[mode], kWith[mode], kAgainst[mode]
    base_digests = {r.digest for r in baseline}
    base_statuses = {r.status for r in baseline}
    if len(base_statuses) > 1:
        lines.append(f"Exit status varies {without} too: "
                     + ", ".join(sorted({DescribeStatus(s) for s in base_statuses})))
    if len(base_digests) > 1:
        lines.append(f"Standard output varies from run to run {without} too: "
                     "it is not compared.")
    else:
        differing = [r for r in candidate if r.digest not in base_digests]
        if differing:
            loud.append(f"STANDARD OUTPUT DIFFERS {with_} in {len(differing)} of "
                        f"{len(candidate)} runs ({DescribeSize(differing[0].size)} against "
                        f"{DescribeSize(baseline[0].size)} {against})")
    if len(base_statuses) == 1:
        status = next(iter(base_statuses))
        differing = [r for r in candidate if r.status != status]
        if differing:
            loud.append(f"EXIT STATUS DIFFERS {with_} in {len(differing)} of "
                        f"{len(candidate)} runs: {DescribeStatus(differing[0].status)} "
                        f"against {DescribeStatus(status)} {against}")
            if differing[0].errors:
                loud.append("its standard error began: "
                            + differing[0].errors.decode(errors="replace").strip()[:500])
    if not loud and len(base_digests) == 1 and len(base_statuses) == 1:
        lines.append(f"Output: the same in all {len(baseline) + len(candidate)} runs "
                     f"({DescribeSize(baseline[0].size)} of standard output, "
                     f"{DescribeStatus(baseline[0].status)}).")
    return lines, loud


def ComparisonRows(trials, measure, label, band=verdict_words.kBand):
    """(verdict, lines) of the ratio B/A of one measure over the trials,
    against the band of half-width band."""
    figure = trial_stats.PairedFigure([([measure(a)], [measure(b)]) for a, b in trials])
    word = trial_stats.Verdict(figure, higherIsFaster=False, halfWidth=band)
    if figure.value is None:
        return word, [f"   {label:<11} not measured ({figure.reason})  {word}"]
    if not figure.HasInterval():
        return word, [f"   {label:<11} {figure.value:.3f}  no interval: {figure.reason}  {word}"]
    rows = [f"   {label:<11} {figure.value:.3f}  [{figure.low:.3f}, {figure.high:.3f}] "
            f"({figure.level:.0%} interval, {figure.trials} trials)  {word}"]
    if figure.unstable:
        rows.append(f"   {'':<11} ! the trials disagree: {figure.unstableReason}")
    return word, rows


def DropInLines(trials):
    """(lines, applied) of the drop-in's load mark."""
    runs = len(trials)
    missing = [b for _, b in trials if b.loads == 0]
    stray = [a for a, _ in trials if a.loads > 0]
    if not missing and not stray:
        counts = sorted({b.loads for _, b in trials})
        per_run = str(counts[0]) if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
        return [f" Drop-in applied: loaded in all {runs} runs with it "
                f"({per_run} process{'es' if counts[-1] > 1 else ''} a run), "
                "in none without."], True
    if missing:
        return [f" Drop-in not applied: it was not loaded in {len(missing)} of {runs} "
                "runs with it (a statically linked program, or one in secure-execution "
                "mode, ignores LD_PRELOAD)."], False
    return [f" Drop-in not applied cleanly: it was loaded in {len(stray)} runs "
            "without it (does COMMAND set LD_PRELOAD itself?)."], False


def Failed(run):
    return run.status != 0


def RunsReason(first, trials):
    """Why the runs give no verdict (COMMAND failed in every one, or its
    timed runs end or print otherwise than its first run), or None."""
    timed = [r for trial in trials for r in trial]
    every = ([first] if first else []) + timed
    if all(Failed(r) for r in every):
        statuses = sorted({DescribeStatus(r.status) for r in every})
        return (f"COMMAND failed in every run ({', '.join(statuses)}): its time is "
                "not that of its work")
    if first is None:
        return None
    statuses = {r.status for r in timed}
    if first.status not in statuses:
        return (f"COMMAND behaves otherwise after its first run: the untimed first run "
                f"ended with {DescribeStatus(first.status)}, the timed runs with "
                f"{', '.join(sorted(DescribeStatus(s) for s in statuses))}")
    digests = {a.digest for a, _ in trials}
    if len(digests) == 1 and first.digest not in {r.digest for r in timed}:
        return (f"COMMAND behaves otherwise after its first run: its standard output "
                f"({DescribeSize(first.size)}) is not that of any timed run "
                f"({DescribeSize(trials[0][0].size)} {kAgainst[kSame]})")
    return None


def FirstRunLines(reason, place):
    """What to do when the runs found what the first one left, or changed
    the files of the current directory."""
    changed = (place.changed or []) if place else []
    if changed:
        shown = ", ".join(changed[:5]) + (f" and {len(changed) - 5} more" if len(changed) > 5
                                          else "")
        lines = [f" Files: {len(changed)} in {os.getcwd()} changed while COMMAND ran: {shown}"]
    elif reason is None or "after its first run" not in reason:
        return []
    else:
        where = place.source if place and place.source else os.getcwd()
        lines = [f" The runs share {where}: what one run changes or consumes, the next finds."]
    return lines + ["   --scratch DIR runs each in a fresh copy of DIR (its working directory)."]


def SurvivorLines(place, runs):
    """The processes that outlived their run, as the report's loud lines."""
    if place is None or not place.survivors:
        return []
    shown = ", ".join(f"{pid} ({line[:60]})" for _, pid, line in place.survivors[:5])
    more = len(place.survivors) - 5
    inRuns = len({run for run, _, _ in place.survivors})
    return [f"{len(place.survivors)} process{'es' if len(place.survivors) > 1 else ''} that "
            f"COMMAND started outlived it, after {inRuns} of {runs} runs, and "
            f"{'are' if len(place.survivors) > 1 else 'is'} left running: {shown}"
            + (f" and {more} more" if more > 0 else ""),
            "they ran beside the runs after theirs, whose times may hold their load"]


class AbOutcome:
    """What an A/B gave: its trials [(side A's Run, side B's Run)], the paired
    figure of their wall times (trial_stats.PairedFigure), the verdict (the
    report's last line without "Verdict: "), whether the comparison holds
    (the drop-in applied, the outputs alike, a verdict given) and the
    report's lines; word: the wall time's word (verdict_words) when the
    comparison holds, else None."""

    def __init__(self, trials, figure, verdict, valid, lines, word=None):
        self.trials, self.figure, self.verdict = trials, figure, verdict
        self.valid, self.lines, self.word = valid, lines, word


def SequentialRow(decision, plan, label, band):
    """(word, rows) of the sequential rule's decision on the wall times."""
    f = decision.figure
    word = decision.verdict
    if f is None or f.low is None:
        return word, [f"   {label:<11} no interval: {plan.looks[0]} trials are needed for the "
                      f"first look; {decision.stopped}  {word}"]
    rows = [f"   {label:<11} {f.ratio:.3f}  [{f.low:.3f}, {f.high:.3f}] ({f.level:.2%} interval, "
            f"{f.trials} trials)  {word}",
            f"   {'':<11} {decision.stopped}; sequential rule: {paired_stats.kSequentialRule} "
            f"(looks at {', '.join(map(str, plan.looks))} trials, overall level "
            f"{plan.level:.0%})"]
    faster, slower = f.SmallestChange(band)
    rows.append(f"   {'':<11} the smallest change these trials could tell: x{faster:.3f} "
                f"(faster) or x{slower:.3f} (slower)")
    return word, rows


def Report(command, sides, trials, bFirst, first=None, place=None, band=verdict_words.kBand,
           decision=None, plan=None, schedule=kAlternate):
    """The A/B's outcome (AbOutcome) from its trials; first is the untimed
    run, place where the runs ran (ab_place.Place), its words against the
    band of half-width band (verdict_words); with decision (the sequential
    rule's, paired_stats.Decision under plan) the wall time's word and
    interval are the decision's."""
    baseline = [a for a, _ in trials]
    candidate = [b for _, b in trials]
    lines = [f" ab: {' '.join(command)}",
             (f" {len(trials)} trials, each one run of each side in a random order (side B "
              f"first in {bFirst}), after one untimed run; on processors " if schedule == kAlternate
              else f" {len(trials)} trials, each both sides at once on halves of the processors, "
                   f"swapped with the start order every trial (side B on the first half and "
                   f"started first in {bFirst}), after one "
                   "untimed run; on processors ") +
             f"{','.join(str(c) for c in sorted(os.sched_getaffinity(0)))} of "
             f"{os.cpu_count()} ({platform.node()})"]
    if place is not None:
        lines.append(f" Working directory: {place.Describe()}")
    lines.extend(sides.lines)
    lines.append("")
    labelA, labelB = sides.labels
    for name, measure in (("Wall time", lambda r: r.wall),
                          ("Processor time", lambda r: r.processor)):
        lines.append(f" {name} (median; middle half; all runs):")
        lines.append(SpreadRow(labelA, [measure(r) for r in baseline]))
        lines.append(SpreadRow(labelB, [measure(r) for r in candidate]))
    centre = ("Hodges-Lehmann centre" if len(trials) >= trial_stats.kRankFromTrials
              and decision is None else "geometric mean")
    lines.append(f" {sides.ratioTitle} ({centre} of the trials' ratios):")
    if decision is not None:
        wall_word, rows = SequentialRow(decision, plan, "wall", band)
    else:
        wall_word, rows = ComparisonRows(trials, lambda r: r.wall, "wall", band)
    lines.extend(rows)
    _, rows = ComparisonRows(trials, lambda r: r.processor, "processor", band)
    lines.extend(rows)
    lines.append(f" faster or slower: the whole interval lies outside "
                 f"{verdict_words.BandPhrase(band)}; same: wholly inside it; cannot tell: "
                 "it reaches across an edge.")
    lines.append("")
    applied = True
    if sides.mode == kDropIn:
        mark_lines, applied = DropInLines(trials)
        lines.extend(mark_lines)
    output_lines, loud = OutputReport(sides.mode, baseline, candidate)
    lines.extend(" " + line for line in output_lines)
    refusal = RunsReason(first, trials)
    lines.extend(FirstRunLines(refusal, place))
    survivors = SurvivorLines(place, 2 * len(trials) + (first is not None))
    if survivors:
        lines.append("")
        lines.extend(" !!! " + line for line in survivors)
    if loud:
        lines.append("")
        lines.extend(" !!! " + line for line in loud)
        if sides.mode == kDropIn:
            lines.extend(" !!! " + line for line in kOverlapNote.splitlines())
    lines.append("")
    figure = trial_stats.PairedFigure([([a.wall], [b.wall]) for a, b in trials])
    why = f": {figure.reason}" if wall_word == trial_stats.kNoVerdict else ""
    if decision is not None:
        figure = decision.figure
        why = (f" x{figure.ratio:.3f} [{figure.low:.3f}, {figure.high:.3f}]"
               if figure is not None and figure.low is not None else " (no interval)")
    if refusal:
        verdict = f"no verdict: {refusal}"
    elif not applied:
        verdict = "not applied"
    elif loud:
        verdict = f"{wall_word} (wall time){why}, but the outputs differ"
    else:
        verdict = f"{wall_word} (wall time){why}"
    lines.append(f" Verdict: {verdict}")
    valid = applied and not loud and not refusal
    return AbOutcome(trials, figure, verdict, valid, lines, wall_word if valid else None)


def RunsNotice(tool, runs, place):
    """The line that says how often COMMAND runs (None: until decided), and
    where."""
    runs = "until decided, some" if runs is None else runs
    if place.source:
        return (f" {tool}: COMMAND runs {runs} times, each in a fresh copy of {place.source}")
    return (f" {tool}: COMMAND runs {runs} times in {os.getcwd()}: what one run changes, the "
            "next finds (--scratch DIR: each run in a fresh copy of DIR)")


def EnterPlace(place, scratch, tool="ab"):
    """place.Enter(scratch); an AbError when --scratch DIR cannot be
    copied."""
    try:
        return place.Enter(scratch)
    except ab_place.CopyError as error:
        raise AbError(f"{tool}: --scratch {place.source} cannot be copied: {error}; "
                      "COMMAND not run", kExitInvalid) from None


def CheckScratch(place, tool="ab"):
    """Copies --scratch DIR once, before any run (in a scratch directory of
    its own, korv-TOOL-check- and owned_dirs'); an AbError when it cannot."""
    if not place.source:
        return
    scratch = owned_dirs.Make(f"korv-{tool}-check-")
    try:
        EnterPlace(place, scratch, tool)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def Compare(program, command, sides, runs, scratch, progress, announce=None, place=None,
            band=verdict_words.kBand, budget=kDefaultBudget, schedule=kDefaultSchedule):
    """The A/B of command (program: its resolved path) on sides, its scratch
    files in scratch, each run where place (ab_place.Place) says: one
    untimed run of side A, then runs trials, or with runs None trials until
    decided within budget seconds (SequentialPlan). progress(line) hears of
    the runs to come; announce(pilot seconds) makes that line (default: the
    count of runs and their length). Returns the AbOutcome. This process is
    the runs' subreaper meanwhile, so that what outlives a run is seen."""
    if sides.mode == kDropIn:
        schedule = kAlternate  # the drop-in's mark tells the sides apart by time
    place = place or ab_place.Place()
    subreaper = ab_place.BecomeSubreaper()
    decision = plan = None
    try:
        started = time.perf_counter()
        first = RunOnce(program, command, sides.environments[0], sides.mark, scratch, place)
        pilot = time.perf_counter() - started
        if runs is not None:
            progress(announce(pilot) if announce else
                     f" ab: {2 * runs} runs of about {Seconds(pilot)} s each ...")
            trials, bFirst = RunTrials(program, command, sides, runs, scratch, random.Random(),
                                       schedule, place)
        else:
            plan = SequentialPlan(pilot, budget, schedule)
            progress(announce(pilot) if announce else
                     f" ab: trials until decided, runs of about {Seconds(pilot)} s, {schedule}; "
                     f"looks at {', '.join(map(str, plan.looks))} trials within {budget:.0f} s ...")
            trials, bFirst, decision = SequentialTrials(
                program, command, sides, scratch, random.Random(), plan,
                time.monotonic() + budget, band, schedule, place)
        place.changed = place.Changes(scratch)
    finally:
        if subreaper:
            ab_place.BecomeSubreaper(False)
    return Report(command, sides, trials, bFirst, first, place, band, decision, plan, schedule)


def RunAB(program, command, mode, library, settings, runs, progress, place=None,
          band=verdict_words.kBand, budget=kDefaultBudget, schedule=kDefaultSchedule):
    """The A/B of scripts/ab: the sides of mode (MakeSides), then Compare,
    each run where place says (ab_place.Place; None: the current directory);
    runs None: trials until decided within budget seconds. An
    interruption.Interrupted stops the run's group, removes the scratch
    files and propagates; place.runs then counts the runs that ended."""
    place = place or ab_place.Place()
    CheckScratch(place)
    scratch = owned_dirs.Make(kScratchPrefixes[0], stale=kScratchPrefixes)
    try:
        sides = MakeSides(mode, library, settings, program, scratch, progress)
        progress(RunsNotice("ab", 2 * runs + 1 if runs is not None else None, place))
        return Compare(program, command, sides, runs, scratch, progress, place=place, band=band,
                       budget=budget, schedule=schedule)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
