"""Child processes, each in a process group of its own, so that a run that
is stopped ends everything a step started (a build's compilers, a trial's
copy_bench) before it removes the files they use. The command-line module
turns INT, TERM and HUP into Stopped; Run stops its child's group on any
exception before passing it on."""

import os
import signal
import subprocess
import time

_running = set()  # the process groups of children started and not yet ended
_kept = []  # descriptors every child inherits (the lab's lock)


class Stopped(Exception):
    """A signal asked this process to stop; number is the signal."""

    def __init__(self, number):
        self.number = number
        self.name = signal.Signals(number).name
        super().__init__(f"stopped by {self.name}")


def Keep(descriptor):
    """Every child started after this holds descriptor open too."""
    _kept.append(descriptor)


def _GroupAlive(group):
    """True while a process of group runs (zombies left out)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def Stop(process):
    """TERM to the whole group of process, then KILL to what is left of it."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except OSError:
        pass
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    while _GroupAlive(process.pid):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            break
        time.sleep(0.05)
    process.wait()
    _running.discard(process)


def StopAll():
    for process in list(_running):
        Stop(process)


def Run(command, input=None, capture_output=False, timeout=None, **options):
    """subprocess.run(command, ...) with the child leading a process group
    of its own; an exception while it runs (Stopped, a timeout) stops the
    group first."""
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if input is not None:
        options["stdin"] = subprocess.PIPE
    process = subprocess.Popen(command, start_new_session=True, pass_fds=tuple(_kept), **options)
    _running.add(process)
    try:
        stdout, stderr = process.communicate(input, timeout=timeout)
    except BaseException:
        Stop(process)
        raise
    _running.discard(process)
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def Start(command, **options):
    """subprocess.Popen(command, ...) leading a process group of its own,
    for callers that run several at once; end each with Wait, or Stop it."""
    kept = tuple(options.pop("pass_fds", ())) + tuple(_kept)
    process = subprocess.Popen(command, start_new_session=True, pass_fds=kept, **options)
    _running.add(process)
    return process


def Wait(process):
    """The exit status of a process that Start began (negative: the signal)."""
    status = process.wait()
    _running.discard(process)
    return status
