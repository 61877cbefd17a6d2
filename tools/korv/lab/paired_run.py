"""The paired trials of `scripts/bench --against REV`: each side's copy
library built as a copy side module (bench/copy_side/), copied into
kModuleCopies distinct files a side, then one pinned paired_bench process a
trial, which loads every copy at an address of its own and goes round
their combinations pair by pair, until every point and summary
is decided or the budget is spent; DIR/A/paired.json and DIR/B/paired.json
keep each side's own batch times (lab/paired_sides).

Trials until decided: the looks of paired_stats' plan (alpha-spending over
fixed looks) come first; every trial runs the points still open
(lab/paired_decisions), all of them up to the first look. Before a trial the
budget is checked against the last trial's seconds per point: a trial that
would end past the budget is not started, and what is still open then
stopped on the budget. A run with a fixed number of trials (--processes)
has one look, at its last trial.

Each trial is a fresh process with its own layout: address-space
randomisation, a random 0 to 4,095 bytes of environment and its own seed.
"""

import json
import os
import random
import re
import shutil
import subprocess
import time

from korv.core import build_tree, children, host_noise, paired_stats, verdict_words
from korv.lab import directory as lab_directory
from korv.lab import paired_decisions, paired_sides

kModuleTarget = "korv_copy_side"
kModuleFile = "korvastelino-copy-side.so"
kPaddingVariable = "KORV_LAB_PADDING"
kLargestPadding = 4095
# Copies of each side's module that a trial loads. Where a process places a
# module's code moves FastCopy's small copies by whole steps (fixed copies of
# 64 bytes 1.0 or 1.22 of the other side), one draw per copy: measured on an
# AMD EPYC (Zen 5) under KVM, 12 fresh A/A processes each, the spread over
# processes of a point's log ratio, median over FastCopy's points, was 0.010
# with one copy a side and 0.005 with four (fixed 64 B: 0.10 and 0.07;
# fixed 256 B: 0.075 and 0.043; the built-in mixes 0.010 and 0.005).
kModuleCopies = 4
kQuickTrials, kFullTrials = 30, 40
# The plan's looks: the first at paired_stats' minimum, the last past the
# trials a run of fixed length would take, for the figures that need them.
kQuickPlan, kFullPlan = (paired_stats.kMinimumTrials, 40), (paired_stats.kMinimumTrials, 60)


class ModuleRefused(Exception):
    """A tree whose copy library cannot be built as a copy side module: why."""


class PairedRunError(Exception):
    """A paired_bench process that failed, with its log's end."""


def RefusalReason(log):
    """Why a module did not build, from its build log: the side's CMake
    refusal, the routines its library lacks, or the log to read."""
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except OSError:
        text = ""
    refused = re.search(r"refused: (.*?)(?:\n\s*\n|\n-- |\Z)", text, re.S)
    if refused:
        return " ".join(refused.group(1).split())
    missing = sorted(set(re.findall(r"undefined reference to [`'](\w+)", text)))
    if missing:
        return f"its copy library lacks {', '.join(missing)}, which the module exports"
    return f"its copy library did not build as a module (log: {log})"


def BuildModule(name, source, log):
    """The copy side module of the tree at source, built in build/NAME;
    ModuleRefused with the reason when it cannot be."""
    module = os.path.join(build_tree.kTop, "bench", "copy_side")
    try:
        tree = build_tree.BuildTarget(name, kModuleTarget, (f"-DKORV_SIDE_SOURCE={source}",),
                                      log, module)
    except build_tree.BuildError as error:
        if error.program:
            raise ModuleRefused(str(error)) from None
        raise ModuleRefused(RefusalReason(log)) from None
    return ModuleCopies(os.path.join(tree, kModuleFile))


def ModuleCopies(path, copies=kModuleCopies):
    """copies distinct files of the module at path, beside it (dlopen of
    one file twice would hand back one module)."""
    stem = os.path.splitext(path)[0]
    made = []
    for index in range(1, copies + 1):
        copy = f"{stem}-copy{index}.so"
        shutil.copyfile(path, copy)
        made.append(copy)
    return made


def DataCaches(kernelCaches, cpuidText):
    """The data caches' sizes, smallest first: as the kernel lists them,
    else as CPUID reports them (copy_bench's "L1:N L2:N L3:N L4:N")."""
    listed = {}
    for cache in kernelCaches or ():
        if cache.get("type", "").lower() in ("data", "unified") and cache.get("bytes"):
            listed.setdefault(cache["level"], cache["bytes"])
    if listed:
        return [listed[level] for level in sorted(listed)], "the kernel"
    found = []
    for field in (cpuidText or "").split():
        level, _, size = field.partition(":")
        if level.startswith("L") and size.isdigit() and int(size) > 0:
            found.append((int(level[1:]), int(size)))
    return [size for _, size in sorted(found)], "CPUID" if found else "nowhere"


def NameFilter(names):
    """An extended regular expression matching exactly the given names."""
    escaped = (re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", name) for name in sorted(names))
    return "^(" + "|".join(escaped) + ")$"


class Settings:
    """bench: paired_bench; modules: (side A's copies, side B's), each a
    list of module files; out: the run's
    directory; quick; processes: a fixed number of trials (None: until
    decided); budget: seconds (None: kQuickTrials or kFullTrials trials at
    the first trial's pace; none for a fixed number); mix_files; caches: (sizes, where from); band;
    revision (side A's commit), base (the commit side B's working tree is
    based on) and uncommitted (whether its tracked files differ from it)."""

    def __init__(self, bench, modules, out, quick=False, processes=None, budget=None,
                 mix_files=(), caches=((), "nowhere"), band=verdict_words.kBand,
                 revision="", base="", uncommitted=False):
        self.bench, self.modules, self.out, self.quick = bench, modules, out, quick
        self.processes, self.budget, self.mix_files = processes, budget, list(mix_files)
        self.caches, self.band = caches, band
        self.revision, self.base, self.uncommitted = revision, base, uncommitted


class Outcome:
    """trials run, seconds, the budget, why the run ended ("decided",
    "budget", "last look"), the sides' records and their variants."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _Trial(settings, trial, names, cpu, chooser, parts):
    out = os.path.join(parts, f"paired-{trial + 1}.json")
    log = os.path.join(parts, f"paired-{trial + 1}.log")
    env = dict(os.environ)
    env[kPaddingVariable] = "x" * chooser.randint(0, kLargestPadding)
    command = ["taskset", "-c", str(cpu), settings.bench,
               *[f"--side_a={m}" for m in settings.modules[0]],
               *[f"--side_b={m}" for m in settings.modules[1]], f"--trial={trial}", f"--seed={chooser.randint(1, (1 << 63) - 1)}",
               f"--out={out}"] + [f"--mix_file={m}" for m in settings.mix_files]
    if names is not None:
        command.append(f"--filter={NameFilter(names)}")
    with open(log, "w") as logFile:
        done = children.Run(command, stdout=logFile, stderr=subprocess.STDOUT, env=env,
                            stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        with open(log, errors="replace") as f:
            tail = "".join(f.readlines()[-20:])
        raise PairedRunError(f"{tail}paired_bench failed in trial {trial + 1} (log: {log}).")
    with open(out) as f:
        report = json.load(f)
    os.remove(out)
    os.remove(log)
    return report


def Run(settings, say):
    """The paired trials of settings, each progress line to say; writes
    DIR/A/paired.json and DIR/B/paired.json and returns an Outcome.
    PairedRunError when a process fails."""
    fixed = settings.processes
    first, last = kQuickPlan if settings.quick else kFullPlan
    plan = paired_stats.Plan([max(fixed, paired_stats.kMinimumTrials)]) if fixed else \
        paired_stats.DefaultPlan(first, last)
    paced = fixed or (kQuickTrials if settings.quick else kFullTrials)
    parts = os.path.join(settings.out, lab_directory.kPairedParts)
    os.makedirs(parts, exist_ok=True)
    cpu = sorted(os.sched_getaffinity(0))[0]
    chooser = random.SystemRandom()
    run = "%016x" % chooser.getrandbits(64)
    caches, _ = settings.caches
    reports, names, ended = [], None, "last look"
    budget = settings.budget
    started = time.monotonic()
    lastSeconds = lastPoints = None
    for trial in range(plan.looks[-1]):
        if trial and lastPoints:
            pace = lastSeconds / lastPoints
            planned = pace * (len(names) if names is not None else lastPoints)
            if time.monotonic() - started + planned > budget:
                ended = "budget"
                break
        begun = time.monotonic()
        reports.append(_Trial(settings, trial, names, cpu, chooser, parts))
        lastSeconds = time.monotonic() - begun
        lastPoints = sum(1 for p in reports[-1]["points"] if "skipped" not in p) or None
        if budget is None:
            budget = float("inf") if fixed else lastSeconds * paced
        if trial + 1 in plan.looks:
            sideA, sideB = paired_sides.Sides(reports, run, caches)
            names = paired_decisions.StillOpen(sideA["points"],
                                               paired_decisions.Ratios(sideA, sideB),
                                               caches, plan, settings.band)
            say(f"   look {plan.looks.index(trial + 1) + 1}/{len(plan.looks)} after "
                f"{trial + 1} trials, {time.monotonic() - started:.0f} s: "
                f"{len(names)} points still measured")
            if not names:
                ended = "decided" if trial + 1 < plan.looks[-1] else "last look"
                break
        elif trial + 1 < plan.looks[0] or trial % 5 == 4:
            say(f"   trial {trial + 1} done, {time.monotonic() - started:.0f} s")
    os.rmdir(parts)
    seconds = time.monotonic() - started
    sideA, sideB = paired_sides.Sides(reports, run, caches)
    for record in (sideA, sideB):
        record.update(looks=plan.looks, ended=ended, budget_seconds=None if budget == float("inf") else round(budget, 1),
                      seconds=round(seconds, 1), caches_from=settings.caches[1])
    sideA.update(revision=settings.revision)
    if settings.base:
        sideB.update(base=settings.base, uncommitted_changes=settings.uncommitted)
    for record in (sideA, sideB):
        paired_sides.WriteSide(os.path.join(settings.out, record["side"]), record)
    variants = {r["side"]: paired_sides.Variants(r) for r in (sideA, sideB)}
    return Outcome(trials=len(reports), seconds=seconds, budget=budget, ended=ended,
                   sides=(sideA, sideB), variants=variants, plan=plan)


def RunCaches(copyJson, cpu):
    """The data caches for the size bands and where they came from: the
    kernel's list for cpu, else the CPUID sizes in copy_bench's context of
    the run's copy.json."""
    try:
        with open(copyJson) as f:
            cpuid = json.load(f).get("context", {}).get("cpuid_cache_bytes", "")
    except (OSError, ValueError):
        cpuid = ""
    return DataCaches(host_noise.KernelCaches(cpu), cpuid)
