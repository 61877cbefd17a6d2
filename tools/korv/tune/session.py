"""The tuner's session (scripts/tune; its usage is korv.cli.tune's): the
builds, the candidates, the sweep, the choice per workload, its report and,
with COMMAND, the trace and the A/B that prove it. The report goes line by
line to the console that korv.cli.tune gives; what ends a session early is
an exception that korv.cli.tune turns into its exit status."""

import json
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

from korv.core import build_tree
from korv.core import gnuplot as plot
from korv.glibc import report as glibc_report
from korv.core import host_noise, owned_dirs, verdict_words
from korv.trace import profile_format
from korv.copybench import mixes as profile_mixes
from korv.ab import place as ab_place
from korv.ab import trials as ab
from korv.glibc import settings as gs
from korv.trace import recorder as trace
from korv.core import paired_stats, verdict_words
from korv.tune import choice as tc
from korv.tune import decide, refine, rounds
from korv.tune import report as tune_report
from korv.tune import sweep as tune_run
from korv.lab.tables import Ranges
from korv.core.sizes import ExactSize

kExitNothing = 1
# The second stage's last look, in rounds, at the default budget (seconds of
# measuring, the sweep's included); a larger budget moves it out in
# proportion. The plan spends the level over its looks up to there. A
# round is one ring of turn_bench processes, a third of a second for a
# dozen settings: 120 rounds fit the quick budget after its sweep, and a
# workload whose best candidate lies near the band's edge needs them.
kLastLook = {True: 120, False: 200}
# The full sweep's processes run for a fixed time each (20 sizes, memcpy and
# memmove, every setting, three rounds): about 590 s on a Zen 5 under KVM,
# which left a budget of 600 s nine seconds of rounds and eight workloads
# undecided.
kDefaultBudget = {True: 180.0, False: 900.0}
kMostRounds = 400
# The first stage's best settings of each workload that go on to the second.
kCarried = 2
# The scratch directories of tune -- COMMAND, named after the session that
# makes them (owned_dirs), so that a session that was killed leaves none
# for good.
kTracePrefix, kAbPrefix = "korv-tune-trace-", "korv-tune-ab-"
kScratchPrefixes = (kTracePrefix, kAbPrefix, "korv-tune-check-")


class TuneError(Exception):
    """Why scripts/tune ends before its report: the exit status, and a
    message for standard error (None when the console has said why)."""

    def __init__(self, status, message=None):
        super().__init__(message)
        self.status, self.message = status, message


def Build(say):
    say(f" Building copy_bench, turn_bench and libc_copy_probe (Release) in "
        f"{build_tree.BuildTree('bench')} ...")
    started = time.monotonic()
    try:
        for target in ("copy_bench", "turn_bench", "libc_copy_probe"):
            tree = build_tree.BuildTarget("bench", target, ("-DKORV_BUILD_TESTS=OFF",))
    except build_tree.BuildError as e:
        raise TuneError(kExitNothing, f"tune: the build failed: {e}")
    say(f" Built in {time.monotonic() - started:.0f} s.")
    return os.path.join(tree, "bench", "copy_bench"), os.path.join(tree, "bench", "libc_copy_probe")


def CheckProgram(program, say):
    """Whether COMMAND's copies can be traced; a TuneError when no setting
    can apply to it."""
    cannotApply, cannotTrace = gs.ProgramReasons(program, gs.FindLoader())
    if cannotApply:
        say(f" {cannotApply}.")
        say(" Nothing to recommend: no GLIBC_TUNABLES setting can change its copies.")
        raise TuneError(kExitNothing)
    if cannotTrace:
        say(f" {cannotTrace}.")
    return cannotTrace is None


def Trace(command, out, say, note, place=None):
    """Records COMMAND's profile into DIR/command-profile.json with
    scripts/trace's machinery, COMMAND's output kept apart, in place's
    working directory (ab_place.Place); the path, or None when nothing was
    recorded. COMMAND runs as a process group of its own, which an
    interruption.Interrupted stops."""
    library = trace.BuildLibrary()
    path = os.path.join(out, "command-profile.json")
    scratch = owned_dirs.Make(kTracePrefix, stale=kScratchPrefixes)
    try:
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            say(f" Tracing {' '.join(command)} ...")
            cwd = ab.EnterPlace(place, scratch, "tune") if place else None
            status = trace.Record(command, path, library, note,
                                  {"stdin": subprocess.DEVNULL, "stdout": output,
                                   "stderr": errors, "cwd": cwd}, ownGroup=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    say(f" It ended with {'signal ' + str(-status) if status < 0 else 'exit status ' + str(status)}.")
    try:
        profile_mixes.LoadProfile(path)
    except (profile_format.ProfileError, OSError) as e:
        say(f" The trace recorded no copies to tune for ({e}).")
        return None
    return path


def UserBaseline(tunables, version, say):
    value = os.environ.get(gs.kVariable)
    if value is None:
        say(f" Baseline: the C library's defaults ({gs.kVariable} is not set here).")
        return ""
    say(f" Baseline: this environment's {gs.kVariable}={value} (what its programs run now); "
        "every other setting replaces it whole.")
    reason = gs.RefusalReason(gs.ParseSetting(value), tunables, version)
    if reason:
        say(f"   Note: {reason}; the baseline is measured as the C library takes it.")
    others = [n for n, _ in gs.ParseSetting(value) if n not in gs.kThresholds + (gs.kHwcaps,)]
    if others:
        say(f"   Its other tunables ({', '.join(others)}) are not copy settings: join them to a "
            "recommended line with ':' to keep them.")
    return value


def HostLines(facts, context, say):
    caches = host_noise.KernelCaches(sorted(os.sched_getaffinity(0))[0])
    say(" Host: " + ", ".join(filter(None, [context.get("host_name"),
                                            f"{context.get('num_cpus', os.cpu_count())} processors",
                                            f"this run on {Ranges(sorted(os.sched_getaffinity(0)))}"])))
    if caches:
        say(" Caches as the kernel lists them: " + ", ".join(
            f"L{c['level']} {c['type'].lower()} {ExactSize(c['bytes'])}" for c in caches))
    cpuid = context.get("cpuid_cache_bytes")
    if cpuid:
        say(f" Caches as CPUID reports them: {cpuid}")
    for line in glibc_report.Lines(facts):
        say(" " + line)


def Candidates(loader, probe, tunables, version, facts, quick, say):
    thresholds, anchors = tune_run.ThresholdCandidates(tunables, facts, quick)
    kept, dropped = tune_run.CheckAll(loader, probe, thresholds, tunables, version)
    hwcaps, hwDropped = gs.CopyCandidates(loader, probe, tunables, version)
    dropped += hwDropped
    settings = [""] + list(kept) + [v for v, _ in hwcaps]
    namer = gs.RoutineNamer()
    say(f" Candidates in effect: {len(settings) - 1} settings besides the defaults")
    for value, routines in hwcaps:
        names = sorted({namer.Name(found) for found in routines.values()})
        say(f"   {value}: runs {', '.join(names)}")
    for value, reason in dropped:
        say(f"   dropped {value}: {reason}")
    anchors = {k: v for k, v in anchors.items() if v in kept}
    return settings, list(kept), dropped, anchors


def Refine(loader, probe, tunables, version, facts, measured, anchors, baseline, say):
    """({workload: [second-stage candidates]}, [refine.Refined] kept): each
    workload's best kCarried settings of the first stage, the thresholds at
    the sweep's crossings and its own bisection, each checked in effect."""
    single = tune_run.RoundTrials(measured.sweep)
    found = refine.CrossingCandidates(single, anchors, tunables)
    bisections = {}
    for workload, bySetting in measured.replays.items():
        if baseline in bySetting:
            bisections[workload] = refine.BisectionCandidate(bySetting, baseline,
                                                             facts["thresholds"], tunables)
    found += [b for b in bisections.values() if b]
    unique = {}
    for r in found:
        unique.setdefault(r.value, r)
    known = {s for bySetting in measured.replays.values() for s in bySetting}
    fresh = [r for r in unique.values() if r.value not in known]
    kept, dropped = tune_run.CheckAll(loader, probe, [r.value for r in fresh], tunables, version)
    refined = [r for r in fresh if r.value in kept]
    say(f" Refined candidates (from the measurements; checked in effect): {len(refined)}")
    for r in refined:
        say(f"   {tune_report.Label(r.value)}: {r.why}")
    for value, reason in dropped:
        say(f"   dropped {value}: {reason}")
    crossing = [r.value for r in refined if not r.why.startswith("halfway")]
    candidates = {}
    for workload, bySetting in measured.replays.items():
        if baseline not in bySetting:
            continue
        ranked = sorted((s for s in bySetting if s != baseline and
                         decide.RoundLogs(bySetting, s, baseline)),
                        key=lambda s: statistics.fmean(decide.RoundLogs(bySetting, s, baseline)))
        own = bisections.get(workload)
        mine = ranked[:kCarried] + crossing + ([own.value] if own and own.value in kept else [])
        candidates[workload] = list(dict.fromkeys(mine))
    return candidates, refined


def LastLook(quick, budget):
    scaled = kLastLook[quick] * budget / kDefaultBudget[quick]
    return int(min(kMostRounds, max(kLastLook[quick], scaled)))


def DecisionChoice(decision, baseline, first):
    """The tc.Choice a decision stands for (the recommended setting, the
    baseline unless `faster`), for the A/B, the chart and --verify."""
    best = first.best if first is not None else None
    return tc.Choice(decision.setting, decision.setting == baseline, best,
                     first.projections if first is not None else {})


def PasteLine(decision, choice):
    if decision.word == verdict_words.kCannotTell:
        return "cannot tell (no setting recommended; " + (
            f"the rounds could have told x{decision.smallest:.3f} or less)"
            if decision.smallest else "no interval)")
    return f"{tc.RecommendLine(choice)}   ({decision.word})"


def Verify(bench, out, plan, settings, mixFiles, choices, baseline, say):
    """Independent rounds of the replays: per workload, the recommended
    setting's median time over the best setting's."""
    again = tune_run.Plan(plan.quick, plan.threads)
    again.rounds = {tune_run.kReplays: plan.rounds[tune_run.kReplays]}
    say(f" Verifying: {again.rounds[tune_run.kReplays]} more rounds of the replays ...")
    index, _ = tune_run.RunSweep(bench, os.path.join(out, "verify"), again, settings, {},
                                 mixFiles, [], say)
    with open(os.path.join(out, "verify", "parts", "index.json"), "w") as f:
        json.dump(index, f)
    measured = tune_run.Load(index)
    rows = {}
    for name, choice in choices.items():
        # The median of the rounds' medians: one slow process moves it least.
        times = {s: statistics.median([statistics.median(r) for r in rounds.values()])
                 for s, rounds in measured.replays.get(name, {}).items()}
        if choice.setting not in times:
            continue
        best = min(times, key=times.get)
        rows[name] = {"recommended_us": times[choice.setting], "best": best,
                      "best_us": times[best], "ratio_to_best": times[choice.setting] / times[best],
                      "baseline_us": times.get(baseline)}
        say(f"   {name:<24} baseline {times.get(baseline, float('nan')):8.1f} us, recommended "
            f"{times[choice.setting]:8.1f} us, best {tune_report.Label(best)} {times[best]:8.1f} "
            f"us: x{times[choice.setting] / times[best]:.3f} of the best")
    return rows


def RunAB(command, program, value, trials, say, baseline="", place=None,
          band=verdict_words.kBand):
    """The A/B of scripts/ab on COMMAND: side B with GLIBC_TUNABLES=value
    (empty: the defaults), side A the baseline the sweep measured against
    (the user's GLIBC_TUNABLES, else the defaults), each run where place
    (ab_place.Place) says, trials trials (None: until decided within the
    A/B's own default budget), its words against the band of half-width band.
    Returns its outcome (ab.AbOutcome)."""
    scratch = owned_dirs.Make(kAbPrefix, stale=kScratchPrefixes)
    try:
        sides = (ab.BaselineSides(program, baseline, value) if baseline else
                 ab.SettingSides(program, [(gs.kVariable, value)]))
        outcome = ab.Compare(program, command, sides, trials, scratch, say,
                             lambda pilot: (f" A/B: {trials} trials of {' '.join(command)}" if trials
                                            else f" A/B: trials of {' '.join(command)} until "
                                            f"decided (runs of about {pilot:.2f} s, "
                                            f"{ab.kDefaultSchedule}, within "
                                            f"{ab.kDefaultBudget:.0f} s) ..."),
                             place, band)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for line in outcome.lines:
        say(line)
    return outcome


def CommandChoice(choice, baseline, outcome):
    """(the choice for COMMAND, the closing line's verdict) once its A/B
    (ab.AbOutcome) of choice's setting has run: the setting stands only
    where the A/B shows it faster on COMMAND itself. The replays copy from
    the caches, and a program whose copies come from memory can find the
    same setting slower; otherwise the baseline is kept, and the line names
    the setting tried and what its A/B read."""
    if outcome.word == verdict_words.kFaster:
        return choice, f"Verdict: {outcome.verdict}"
    keep = tc.Choice(baseline, True, choice.best, choice.projections)
    return keep, f"tried {tc.RecommendLine(choice)}: Verdict: {outcome.verdict}"


def BaselineName(baseline):
    """The baseline as the closing line names it."""
    if baseline:
        return f"against the baseline {gs.kVariable}={baseline} (this environment's)"
    return "against the baseline of the C library's defaults"


def CheckOut(out):
    """A TuneError, before any build, when the results directory cannot be
    written (made, or a file made in it and in the parts it reuses)."""
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise TuneError(kExitNothing,
                        f"tune: cannot make the results directory {out}: {e.strerror}")
    for directory in [out] + [os.path.join(out, d) for d in ("parts", "mixes", "verify")
                              if os.path.isdir(os.path.join(out, d))]:
        try:
            with tempfile.TemporaryFile(dir=directory, prefix=".korv-tune-check-"):
                pass
        except OSError as e:
            raise TuneError(kExitNothing, f"tune: cannot write into the results directory "
                                          f"{directory}: {e.strerror or e}")


def RunsNotice(runs, place):
    if place.source:
        return f" COMMAND runs up to {runs} times, each in a fresh copy of {place.source}."
    return (f" COMMAND runs up to {runs} times in {os.getcwd()}: each run finds the files as "
            "the one before left them (--scratch DIR: each in a fresh copy of DIR).")


def Tune(options, say, note):
    """scripts/tune with options (korv.cli.tune.Options), each line of its
    report to say (which keeps them for DIR/tune.txt), the trace's summary
    to note (standard error). Returns the
    exit status; a TuneError, ab.AbError or trace.TraceError when it ends
    before its report, an interruption.Interrupted (under
    interruption.Catching) when a signal stops it."""
    program = (os.path.abspath(ab.ResolveCommand(options.command[0], "tune"))
               if options.command else None)
    traceable = CheckProgram(program, say) if program else False
    started = time.monotonic()
    CheckOut(options.out)
    out = os.path.abspath(options.out)
    place = ab_place.Place(options.scratch)
    if program:
        ab.CheckScratch(place, "tune")
        say(RunsNotice(2 * ab.kMostTrials + 1 + traceable, place))
    bench, probe = Build(say)
    loader = gs.FindLoader()
    try:
        version, _ = gs.LibraryVersion(loader)
        tunables = gs.ListTunables(loader)
        facts = gs.HostFacts(loader, probe)
    except (gs.SettingsError, TypeError) as e:
        say(f" The C library's settings cannot be read here: {e}. Nothing to recommend.")
        raise TuneError(kExitNothing)
    baseline = UserBaseline(tunables, version, say)
    settings, thresholds, dropped, anchors = Candidates(loader, probe, tunables, version, facts,
                                                        options.quick, say)
    if baseline and baseline not in settings:
        settings.append(baseline)
    profiles = list(options.profiles)
    if traceable:
        traced = Trace(options.command, out, say, note, place)
        if traced is None:
            say(" Nothing to recommend for COMMAND: its copies do not reach the C library's "
                "memcpy in a way the trace sees.")
            raise TuneError(kExitNothing)
        profiles.append(traced)
    replayFiles, aboveFiles, infos = tune_run.WriteMixFiles(os.path.join(out, "mixes"), profiles)

    allowed = sorted(os.sched_getaffinity(0))
    plan = tune_run.Plan(options.quick, options.threads or len(allowed))
    groupSettings = {tune_run.kReplays: settings}
    if options.quick:
        # The size sweep serves the chart, the crossovers and the second
        # opinion; in --quick it leaves out the hwcaps preferences, and the
        # thread group keeps the settings the crossovers compare.
        groupSettings[tune_run.kSweep] = [""] + thresholds + ([baseline] if baseline else [])
        groupSettings[tune_run.kThreads] = sorted({"", baseline, *anchors.values()})
    say(f" Sweep: {len(settings)} settings; rounds {plan.rounds}; single-threaded groups on "
        f"processor {allowed[0]}, threads on {Ranges(allowed[:plan.threads])}")
    index, seconds = tune_run.RunSweep(bench, out, plan, settings, groupSettings, replayFiles,
                                       aboveFiles, say)
    with open(os.path.join(out, "parts", "index.json"), "w") as f:
        json.dump(index, f)
    measured = tune_run.Load(index)
    say(f" Measured {len(index)} processes in {seconds:.0f} s.")
    say("")
    HostLines(facts, measured.context, say)
    say("")

    firstChoices = tune_report.ReplayChoices(measured, baseline)
    fleetNames = [n for n, _ in profile_mixes.ShippedMixes()]
    fleet = tune_report.FleetChoice(measured, baseline, fleetNames)
    workloads = [tc.Workload(n, sizes) for n, sizes in profile_mixes.ShippedMixes()]
    workloads += [tc.Workload(name, sizes, alignments)
                  for name, sizes, alignments, _ in profile_mixes.RecordedMixes(profiles)]
    projections = tune_report.ProjectionChoices(measured, workloads, baseline,
                                                facts["thresholds"])
    crossovers = tune_report.Crossovers(measured, anchors, plan.threads)
    say(" Crossovers (the first size where the path wins outside 0.95-1.05, 95% interval over "
        "the rounds):")
    for path, where, at, why in crossovers:
        say(f"   {path:<20} {where:<34} " + (f"from {ExactSize(at)}" if at else why))
    say("")

    candidates, refined = Refine(loader, probe, tunables, version, facts, measured, anchors,
                                 baseline, say)
    deadline = started + options.budget
    say(f" Rounds until decided (the sequential rule: {paired_stats.kSequentialRule}, "
        f"the level split over each workload's candidates too; band "
        f"{verdict_words.BandPhrase(options.band)}; budget {options.budget:.0f} s, "
        f"{max(0, deadline - time.monotonic()):.0f} s left):")
    decisions, _, roundSeconds = rounds.Run(
        bench, out, options.quick, candidates, baseline, replayFiles, deadline, options.band,
        say, LastLook(options.quick, options.budget))
    say(f" Second stage: {roundSeconds:.0f} s.")
    say("")
    choices = {w: DecisionChoice(d, baseline, firstChoices.get(w)) for w, d in decisions.items()}
    say(f" For each workload, decided on its own replay (ratio to the baseline with its "
        "interval over the second stage's rounds):")
    for name, d in sorted(decisions.items()):
        say(f"   {name:<24} {decide.Line(d, tune_report.Label, tc.RecommendLine(choices[name]))}")
        second = projections.get(name)
        if second is not None:
            agree = "agrees" if second.setting == d.setting else "differs"
            say(f"   {'':<24} projection of the size sweep {agree}: "
                f"{tc.RecommendLine(second)} {tune_report.Interval(second.best)} (95%)")
    if fleet is not None:
        say(f"   {'the nine together':<24} first stage only: {tc.RecommendLine(fleet)}   "
            f"{tune_report.Gain(fleet)}")
    say("")
    say(" Lines to paste:")
    for name, d in sorted(decisions.items()):
        say(f"   {name}: {PasteLine(d, choices[name])}")
    extra = {"seconds": round(time.monotonic() - started, 1), "quick": options.quick,
             "rounds": plan.rounds, "settings": settings, "budget": options.budget,
             "refined": [{"GLIBC_TUNABLES": r.value, "from": r.why} for r in refined],
             "second_stage_seconds": round(roundSeconds, 1)}
    entries = {w: decide.Entry(d) for w, d in decisions.items()}
    if options.verify:
        say("")
        extra["verify"] = Verify(bench, out, plan, settings, replayFiles, choices, baseline, say)
    chartSettings = [baseline] + sorted({c.setting for c in choices.values()} - {baseline})
    failure = tune_report.Chart(out, measured, chartSettings, crossovers, plot.Find()[0])
    say("")
    say(f" Chart: {os.path.join(out, 'tune.png')}" if failure is None else
        f" No chart: {plot.FailureText(failure)}")
    data = tune_report.RecommendJson(os.path.join(out, "recommend.json"), baseline, facts,
                                     firstChoices, projections, fleet, crossovers, dropped, extra,
                                     entries)

    if program:
        name = next((i["mix"] for i in infos if traceable and i["path"] == os.path.abspath(
            profiles[-1])), None) or (next(iter(i["mix"] for i in infos), None))
        choice = choices.get(name) if name else fleet
        basis = f"its profile ({name})" if name else "the fleet's nine distributions together"
        say("")
        say(f" For {' '.join(options.command)}: tuned from {basis}: {tc.RecommendLine(choice)}")
        verdict = "no A/B"
        decision = decisions.get(name)
        if decision is not None and decision.word == verdict_words.kCannotTell:
            say(" The rounds could not tell which setting is best for it: nothing to set, so no "
                "A/B is run.")
            verdict = f"no A/B run ({PasteLine(decision, choice)})"
        elif choice.keep or choice.setting == baseline:
            say(" Nothing beats the baseline outside the band: keep it; no A/B is run "
                "(an A/A would only show this host's false positives).")
            verdict = "no A/B run (nothing to set)"
        else:
            if choice.setting == "":
                say(" The recommendation is the defaults: unset GLIBC_TUNABLES. The A/B below "
                    "runs them as side B against your setting.")
            outcome = RunAB(options.command, program, choice.setting, None, say, baseline, place,
                            options.band)
            tried = choice
            choice, verdict = CommandChoice(choice, baseline, outcome)
            if choice is not tried:
                say(" The A/B does not show it faster on COMMAND itself: keep the baseline.")
        data["command"] = {"argv": options.command, "basis": basis,
                           "GLIBC_TUNABLES": choice.setting, "baseline": baseline,
                           "verdict": verdict}
        tune_report.RecommendJson(os.path.join(out, "recommend.json"), baseline, facts,
                                  firstChoices, projections, fleet, crossovers, dropped,
                                  dict(extra, command=data["command"]), entries)
        say("")
        say(f" Setting: {tc.RecommendLine(choice)} {BaselineName(baseline)}; {verdict}")
    say(f" Done in {time.monotonic() - started:.0f} s; results in {out}")
    with open(os.path.join(out, "tune.txt"), "w") as f:
        f.write("\n".join(say.lines) + "\n")
    return 0
