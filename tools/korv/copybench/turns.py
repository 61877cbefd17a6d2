"""A ring of turn_bench processes (bench/turn_bench.cpp), one a setting of
the C library, pinned to one processor and taking turns: process i waits
on pipe i and hands the turn on to pipe i + 1, the last one's to the
first's. One ring is one trial of every setting at once: the settings'
batches lie milliseconds apart, so that the host's slower spells fall on
all of them alike, where processes run one after another each caught
spells of their own.
"""

import json
import os
import subprocess

from korv.core import children
from korv.core import interruption

kFormat = "korvastelino turns 1"
kProgram = "turn_bench"
# What a process says when the one before it ended first.
kBroken = "the ring was broken"
# Twenty turns of eight passes a mix: about 25 ms a process for the nine
# fleet mixes, and a trial's median steady against a turn that caught a
# neighbour (measured, AMD EPYC Zen 5 under KVM: the spread of a trial's
# log ratio, A/A, 0.016-0.034 a mix, 0.064-0.068 for fleet_A).
kTurns = 20
kPasses = 8


class RingError(Exception):
    """A process of the ring failed: its setting's index and its log."""

    def __init__(self, index, status, log):
        super().__init__(f"turn_bench process {index} ended with status {status} (log: {log})")
        self.index, self.status, self.log = index, status, log


def Program(copyBench):
    """turn_bench beside copy_bench: both are built in one tree's bench/."""
    return os.path.join(os.path.dirname(copyBench), kProgram)


def Command(program, turnIn, turnOut, mixFiles, out, cpu, turns=kTurns, passes=kPasses):
    return (["taskset", "-c", str(cpu), program, f"--turn_in={turnIn}", f"--turn_out={turnOut}",
             f"--turns={turns}", f"--passes={passes}", f"--out={out}"] +
            [f"--mix_file={m}" for m in mixFiles])


def Read(path):
    """{mix: [microseconds a pass, one a turn]} of one process's report."""
    with open(path) as f:
        report = json.load(f)
    if report.get("format") != kFormat:
        raise ValueError(f"{path}: not a report of {kProgram}")
    passes = report["passes"]
    return {m["name"]: [ns / passes / 1e3 for ns in m["ns"]] for m in report["mixes"]}


def Run(program, environments, mixFiles, directory, cpu, turns=kTurns, passes=kPasses):
    """One ring: a process a environment, in the order given, each a
    process group of its own. Returns [{mix: [us a pass]}] in that order
    and the reports' paths; a RingError when a process fails (the others
    then find the ring broken and end)."""
    os.makedirs(directory, exist_ok=True)
    count = len(environments)
    pipes = [os.pipe() for _ in range(count)]
    held = {fd for pipe in pipes for fd in pipe}

    def Close(fd):
        held.discard(fd)
        os.close(fd)

    processes, outs, logs = [], [], []
    try:
        for i, environment in enumerate(environments):
            turnIn, turnOut = pipes[i][0], pipes[(i + 1) % count][1]
            outs.append(os.path.join(directory, f"turns-{i}.json"))
            logs.append(outs[-1] + ".log")
            with open(logs[-1], "w") as log, interruption.Deferring():
                processes.append(children.Start(
                    Command(program, turnIn, turnOut, mixFiles, outs[-1], cpu, turns, passes),
                    env=environment, stdout=log, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, pass_fds=(turnIn, turnOut)))
        # Only the processes hold the ring now: one that ends breaks it for
        # the next, which sees the end of its pipe instead of a turn.
        for turnIn, _ in pipes:
            Close(turnIn)
        try:
            os.write(pipes[0][1], b"t")
        except BrokenPipeError:
            pass  # the first process is gone already: its status says why
        for _, turnOut in pipes:
            Close(turnOut)
        statuses = [children.Wait(p) for p in processes]
    except BaseException:
        for p in processes:
            children.Stop(p)
        raise
    finally:
        for fd in list(held):
            Close(fd)
    failed = [i for i, s in enumerate(statuses) if s != 0]
    if failed:
        # The cause is the one that did not merely find the ring broken.
        def Broken(i):
            with open(logs[i], errors="replace") as f:
                return kBroken in f.read()
        cause = next((i for i in failed if not Broken(i)), failed[0])
        raise RingError(cause, statuses[cause], logs[cause])
    for log in logs:
        os.remove(log)
    return [Read(o) for o in outs], outs
