"""Finds the C library's own copy settings (GLIBC_TUNABLES) that make this
machine's copies fastest, for each workload, and proves them on a program.

Usage: scripts/tune [--quick] [--verify] [--profile FILE]... [--threads N] [--out DIR]
                    [--band P] [--budget SECONDS]
       scripts/tune [--quick] [--profile FILE]... [--out DIR] [--scratch DIR] [--band P]
                    [--budget SECONDS]
                    -- COMMAND [ARGS...]

Sweeps the C library's memcpy in copy_bench (built Release in build/bench)
under every candidate setting: thresholds of rep movsb and of non-temporal
stores, and the glibc.cpu.hwcaps preferences that make it choose another
routine, each checked in effect (ld.so --list-diagnostics under it) and
dropped, with the reason, when the C library would ignore it. Every setting
runs as fresh processes, round after round in a shuffled order. For each
workload (the fleet's nine size distributions and every --profile) the
first rounds rank the settings; then thresholds at the crossovers the
sweep measured and halfway between each workload's two best values of one
threshold are added (refined candidates, checked in effect like the
others), and each workload's replay runs round after round under its best
settings, the refined ones and the baseline until its best candidate is
decided (an alpha-spending plan over fixed looks, 99%, split over the looks
and the candidates): faster (set it), same or slower (keep the baseline),
or, when --budget SECONDS of measuring (default 180 with --quick, 900
without) or the plan ran out first, cannot tell, with the smallest gain the
rounds could have told. The projection of the size sweep is a second
opinion. A GLIBC_TUNABLES of this environment is the baseline (the
settings are measured against what its programs run now); otherwise the
defaults are.

Writes DIR (default tune-results/): recommend.json, tune.png (rate against
size, the crossovers marked), tune.txt (the console's report).
--threads N: the thread group's largest count (default: every processor
this process may use). --verify: measure the replays again, independently,
and show how close each recommendation comes to the best of them.

With COMMAND: traces it (scripts/trace), tunes for its profile, then runs
the A/B of scripts/ab on COMMAND with GLIBC_TUNABLES=<recommended> against
the baseline (this environment's GLIBC_TUNABLES, else the defaults), trials
until decided within the A/B's own budget (scripts/ab's), and ends with the
setting, the baseline and the A/B's word and interval: faster or slower when
the A/B's whole interval lies outside 1 +- P% (--band P, default 5), same
when it lies wholly inside, cannot tell when it reaches across an edge.
The setting stands only when the A/B reads faster; otherwise the closing
line keeps the baseline and names the setting tried and what its A/B read.
COMMAND runs in the current directory (once traced, once untimed, then
twice a trial), each run finding the files as the one before left them;
--scratch DIR runs each in a fresh copy of DIR instead, as scripts/ab does.
The A/B gives no verdict when COMMAND failed in every run or behaved
otherwise after its first run.
Exit status: 0 done (whatever the verdict); 1 nothing can be recommended
(the C library ignores the settings for COMMAND, or a build failed) or
DIR cannot be written; 2 a usage error (a --profile that is no usable
profile among them); 125 when the trace cannot start (no directory can hold
its counts); 126 or 127 when COMMAND cannot be run; 128 + the signal's
number (130, 143, 129) when INT, TERM or HUP stopped it, DIR then
incomplete.
"""

import os
import sys

from korv.cli import band_option
from korv.core import verdict_words
from korv.ab import trials as ab
from korv.core import interruption
from korv.copybench import mixes as profile_mixes
from korv.trace import profile_format
from korv.trace import recorder as trace
from korv.tune import session
from korv.tune import sweep as tune_sweep

kUsage = ("usage: scripts/tune [--quick] [--verify] [--profile FILE]... [--threads N] "
          "[--out DIR] [--scratch DIR] [--band P] [--budget SECONDS] [-- COMMAND [ARGS...]]")
kExitUsage = 2


def UsageError(message):
    print(f"tune: {message}", file=sys.stderr)
    print(kUsage, file=sys.stderr)
    sys.exit(kExitUsage)


class Options:
    def __init__(self):
        self.quick = self.verify = False
        self.profiles, self.threads, self.out, self.command = [], None, "tune-results", []
        self.scratch = None
        self.band = verdict_words.kBand
        self.budget = None


def ParseArguments(arguments):
    options = Options()
    rest = list(arguments)
    while rest:
        argument = rest.pop(0)
        if argument == "--":
            if not rest:
                UsageError("no COMMAND after --")
            options.command = rest
            break
        if argument in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        if argument in ("--quick", "--verify"):
            setattr(options, argument[2:], True)
            continue
        name, hasValue, value = argument.partition("=")
        if name not in ("--profile", "--threads", "--out", "--scratch", "--band", "--budget"):
            UsageError(f"unknown option '{argument}'" if argument.startswith("-") else
                       f"'{argument}' is not an option (COMMAND goes after --)")
        if not hasValue:
            if not rest:
                UsageError(f"{name} needs a value")
            value = rest.pop(0)
        if not value:
            UsageError(f"{name} needs a value")
        if name == "--profile":
            options.profiles.append(value)
        elif name == "--out":
            options.out = value
        elif name == "--budget":
            options.budget, why = band_option.ParseBudget(value)
            if why:
                UsageError(why)
        elif name == "--scratch":
            if not os.path.isdir(value):
                UsageError(f"--scratch {value}: not a directory")
            options.scratch = value
        elif name == "--band":
            options.band, why = band_option.Parse(value)
            if why:
                UsageError(why)
        else:
            if not value.isdigit() or int(value) < 1:
                UsageError(f"--threads wants a count from 1 up, not '{value}'")
            options.threads = int(value)
    if options.budget is None:
        options.budget = session.kDefaultBudget[options.quick]
    allowed = len(os.sched_getaffinity(0))
    if options.threads and options.threads > allowed:
        UsageError(f"--threads {options.threads}: this process may use {allowed} processors")
    if options.scratch and not options.command:
        UsageError("--scratch is for the runs of a COMMAND")
    for path in options.profiles:
        try:
            profile_mixes.LoadProfile(path)
        except (profile_format.ProfileError, OSError) as e:
            UsageError(f"--profile {e}")
    return options


class Console:
    """The report's lines, on standard output and kept for DIR/tune.txt."""

    def __init__(self):
        self.lines = []

    def __call__(self, line=""):
        print(line, flush=True)
        self.lines.append(line)


def Note(line):
    print(line, file=sys.stderr)


def Main(arguments):
    options = ParseArguments(arguments)
    with interruption.Catching():
        try:
            return Session(options)
        except interruption.Interrupted as stop:
            print(f"tune: stopped by {stop.name}; the results in {options.out} are incomplete",
                  file=sys.stderr)
            return stop.status


def Session(options):
    try:
        return session.Tune(options, Console(), Note)
    except session.TuneError as error:
        if error.message:
            print(error.message, file=sys.stderr)
        return error.status
    except tune_sweep.SweepError as error:
        print(error, file=sys.stderr)
        return 1
    except (ab.AbError, trace.TraceError) as error:
        print(error, file=sys.stderr)
        return error.status
