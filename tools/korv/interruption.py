"""The termination signals for the tools that run a user's program in
processes of their own (scripts/ab, scripts/tune).

INT (the terminal's Ctrl-C), TERM and HUP become an Interrupted exception
in the main thread, raised once: the code that started a process group
stops it and removes what it made on the way out, and the command-line
module says so in one line and exits with 128 + the signal's number, as a
shell reports a command that a signal ended.
"""

import contextlib
import os
import signal
import time

kSignals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long a stopped group may take to end before it is killed: a program
# that catches the signal to clean up gets the time to do so.
kGraceSeconds = 5.0


class Interrupted(Exception):
    def __init__(self, number):
        super().__init__(number)
        self.number = number
        self.name = signal.Signals(number).name
        self.status = 128 + number


@contextlib.contextmanager
def Catching():
    """Within: the first of kSignals raises Interrupted; the later ones are
    ignored, so that the clean-up is not cut short."""
    state = {"raised": False}

    def Handle(number, frame):
        if not state["raised"]:
            state["raised"] = True
            raise Interrupted(number)

    saved = {s: signal.signal(s, Handle) for s in kSignals}
    try:
        yield
    finally:
        for s, handler in saved.items():
            signal.signal(s, handler)


def StopGroup(pid, number):
    """Sends signal number to the process group that pid leads and waits
    for pid, killing the group when it is still there after the grace;
    returns the wait status. The group is the one this tool made for the
    run, so the signal reaches nothing else."""
    try:
        os.killpg(pid, number)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + kGraceSeconds
    while True:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return 0
        if done:
            return status
        if time.monotonic() > deadline:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return os.waitpid(pid, 0)[1]
        time.sleep(0.01)
