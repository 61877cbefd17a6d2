"""Runs a program two ways in interleaved trials and compares them.

Usage: scripts/ab [--runs N | --budget SECONDS] [--schedule alternate|duet] [--band P]
                  [--library PATH | --env NAME=VALUE... | --same] [--scratch DIR]
                  -- COMMAND [ARGS...]

Side A runs COMMAND as this environment has it; side B with FastCopy as
its memcpy (libkorvastelino-memcpy.so preloaded), or with the variables of
--env (repeatable) instead, or, with --same, exactly as side A: an A/A run,
whose verdict shows how often this host reads a difference where there is
none. After one untimed run of side A, trials run until the wall time's
ratio is decided: an alpha-spending plan over fixed looks (8 trials, then
about half as many again each look, up to what --budget SECONDS holds at the
untimed run's length, at most 200; default 240 s), each look's interval
taken at 99% split over the looks, stopping at the first look that reads
faster, slower or same; with --runs N, N trials and one look instead.
--schedule alternate (default): a trial runs both sides back to back in a
random order; duet: both at once, each on its own half of the allowed
processors, swapping halves every trial, each side in a scratch directory
of its own with --scratch, both in the current directory without it (the
drop-in always alternates). COMMAND is started with its argument
vector, never through a shell; its standard input is /dev/null and its
standard output and error go to scratch files, so that the runs' outputs can
be compared. Both sides' environments are padded to one size.

COMMAND runs twice a trial and once more, in the current directory: a file that one run
changes or consumes is what the next run finds. With --scratch DIR each run
has a fresh copy of DIR as its working directory instead (copied into
TMPDIR before the run, outside its time, and removed after it). Each run is
a process group of its own; processes that COMMAND started and that outlive
it are reported with their ids and left running. The report names the files
of the current directory (up to 5000 entries) that changed while the runs
ran.

The report gives the median wall and processor time of each side with their
spread, the trials' ratios B/A summed up with a 99% interval over the
trials (their geometric mean and Student's t below 16 trials, none below
5; from 16 on their Hodges-Lehmann centre and signed-rank interval) and a
verdict (faster or slower when the whole interval lies outside 1 +- P%,
--band P, default 5; same when it lies wholly inside; cannot tell otherwise), whether the drop-in was loaded in every run that should have it (with --env: that a GLIBC_TUNABLES
setting is in effect, checked before any run), and whether standard output
and the exit status were the same in all runs. There is no verdict when
COMMAND failed (a non-zero exit status or a signal) in every run, or when
its timed runs end or print otherwise than its untimed first run did (its
first run changed what the others find: use --scratch).

Without --library the drop-in is built (Release) in build/ab of this tree.
Exit status: 0 for a complete comparison, whatever the verdict; 1 when the
drop-in was not applied, a GLIBC_TUNABLES setting would be ignored by the
C library (or COMMAND runs where it ignores them all), the outputs or exit
statuses differ, COMMAND failed in every run or behaved otherwise after its
first run (no verdict), --scratch DIR cannot be copied or the build failed;
2 for a usage error; 126 or 127 when COMMAND cannot be run, as a shell
would say; 128 + the signal's number (130, 143, 129) when INT, TERM or HUP
stopped the A/B, which then stops the run's process group and removes its
scratch files.
"""

import os
import sys

from korv.ab import environment as ab_environment
from korv.ab import place as ab_place
from korv.cli import band_option
from korv.core import verdict_words
from korv.ab import trials as ab
from korv.core import interruption

kUsage = ("usage: scripts/ab [--runs N | --budget SECONDS] [--schedule alternate|duet] [--band P] "
          "[--library PATH | --env NAME=VALUE... | --same] [--scratch DIR] -- COMMAND [ARGS...]")
kDefaultRuns = None  # trials until decided
kMinRuns = 1
kExitUsage = 2


def UsageError(message):
    print(f"ab: {message}", file=sys.stderr)
    print(kUsage, file=sys.stderr)
    sys.exit(kExitUsage)


class Options:
    """runs (trials), mode (kDropIn, kSetting, kSame), library or None,
    settings [(name, value)] of --env, scratch (--scratch DIR or None),
    command vector."""

    def __init__(self):
        self.runs, self.library, self.settings, self.same = kDefaultRuns, None, [], False
        self.mode, self.command = ab.kDropIn, []
        self.scratch = None
        self.band = verdict_words.kBand
        self.budget, self.schedule = ab.kDefaultBudget, ab.kDefaultSchedule


def ParseSetting(value):
    """(name, value) of one --env, or a usage error."""
    name, equals, text = value.partition("=")
    if not equals or not name:
        UsageError(f"--env needs NAME=VALUE, not '{value}'")
    if name in ab_environment.kReserved:
        UsageError(f"--env cannot set {name}: scripts/ab uses it itself")
    return name, text


def ScratchSource(value):
    """The directory of --scratch, or a usage error."""
    if not value:
        UsageError("--scratch needs a directory")
    if not os.path.isdir(value):
        UsageError(f"--scratch {value}: not a directory")
    return value


def ParseArguments(arguments):
    options = Options()
    rest = list(arguments)
    while rest:
        argument = rest[0]
        if argument == "--":
            rest.pop(0)
            break
        if not argument.startswith("-") or argument == "-":
            break
        rest.pop(0)
        if argument in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        if argument == "--same":
            options.same = True
            continue
        name, has_value, value = argument.partition("=")
        if name not in ("--runs", "--library", "--env", "--scratch", "--band", "--budget",
                        "--schedule"):
            UsageError(f"unknown option '{argument}'")
        if not has_value:
            if not rest:
                UsageError(f"{name} needs a value")
            value = rest.pop(0)
        if name == "--runs":
            try:
                options.runs = int(value)
            except ValueError:
                UsageError(f"--runs needs a whole number, not '{value}'")
            if options.runs < kMinRuns:
                UsageError(f"--runs needs at least {kMinRuns} trial")
        elif name == "--budget":
            options.budget, why = band_option.ParseBudget(value)
            if why:
                UsageError(why)
        elif name == "--schedule":
            if value not in ab.kSchedules:
                UsageError(f"--schedule is one of {', '.join(ab.kSchedules)}, not '{value}'")
            options.schedule = value
        elif name == "--scratch":
            options.scratch = ScratchSource(value)
        elif name == "--band":
            options.band, why = band_option.Parse(value)
            if why:
                UsageError(why)
        elif name == "--env":
            setting = ParseSetting(value)
            if any(setting[0] == known for known, _ in options.settings):
                UsageError(f"--env {setting[0]} given twice (GLIBC_TUNABLES takes several "
                           "tunables in one value, joined by ':')")
            options.settings.append(setting)
        else:
            if not value:
                UsageError("--library needs a path")
            options.library = value
    given = [flag for flag, on in (("--library", options.library is not None),
                                   ("--env", bool(options.settings)),
                                   ("--same", options.same)) if on]
    if len(given) > 1:
        UsageError(f"{' and '.join(given)} are different sides B: give one")
    if not rest:
        UsageError("no COMMAND given")
    options.mode = ab.kSame if options.same else ab.kSetting if options.settings else ab.kDropIn
    options.command = rest
    return options


def Progress(line):
    print(line, file=sys.stderr)


def Main(arguments):
    options = ParseArguments(arguments)
    place = ab_place.Place(options.scratch)
    with interruption.Catching():
        try:
            program = ab.ResolveCommand(options.command[0])
            outcome = ab.RunAB(program, options.command, options.mode, options.library,
                               options.settings, options.runs, Progress, place, options.band,
                               options.budget, options.schedule)
        except ab.AbError as error:
            print(error, file=sys.stderr)
            return error.status
        except interruption.Interrupted as stop:
            planned = f" of {2 * options.runs + 1}" if options.runs is not None else ""
            print(f"ab: stopped by {stop.name} after {place.runs}{planned} runs; no verdict",
                  file=sys.stderr)
            return stop.status
    print("\n".join(outcome.lines))
    return 0 if outcome.valid else ab.kExitInvalid
