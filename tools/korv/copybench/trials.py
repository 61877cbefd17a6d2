"""One trial process of copy_bench, as the lab's trials and the tuner's sweep
run it: pinned with taskset, its own layout (environment padding and a
registration seed), its report written as JSON and its console to a log.

A layout bias of one process (where its code, heap and stack land) is
invisible to the repetitions inside it, so each trial gets its own: a
random 0 to kLargestPadding bytes of environment shifts its stack, and its
benchmarks are registered in an order shuffled by its seed.
"""
import os
import subprocess
import time

from korv.core import children

kPaddingVariable = "KORV_LAB_PADDING"
kLargestPadding = 4095


def Environment(padding, base=None):
    """base (default: this process's environment) with padding bytes of
    kPaddingVariable, in place of any it had."""
    environment = dict(os.environ if base is None else base)
    environment[kPaddingVariable] = "x" * padding
    return environment


def LayoutFlags(seed):
    return [f"--registration_seed={seed}", "--benchmark_enable_random_interleaving=true"]


def OutFlags(part):
    return [f"--benchmark_out={part}", "--benchmark_out_format=json"]


def Command(bench, flags, cpus=None):
    """copy_bench with flags, pinned to the processors cpus (None: not pinned)."""
    pin = ["taskset", "-c", ",".join(str(c) for c in cpus)] if cpus else []
    return pin + [bench] + flags


def Run(command, environment, log):
    """Runs command in environment, its console to the file log, nothing on
    its input. Returns (exit status, start (monotonic), seconds it took)."""
    started = time.monotonic()
    with open(log, "w") as logFile:
        done = children.Run(command, stdout=logFile, stderr=subprocess.STDOUT,
                            env=environment, stdin=subprocess.DEVNULL)
    return done.returncode, started, time.monotonic() - started
