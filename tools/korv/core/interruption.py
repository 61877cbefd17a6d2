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


_state = {"raised": False, "deferred": 0, "pending": None}


def _Handle(number, frame):
    if _state["raised"]:
        return
    if _state["deferred"]:
        _state["pending"] = _state["pending"] or number
        return
    _state["raised"] = True
    raise Interrupted(number)


@contextlib.contextmanager
def Catching():
    """Within: the first of kSignals raises Interrupted; the later ones are
    ignored, so that the clean-up is not cut short."""
    _state.update(raised=False, deferred=0, pending=None)
    saved = {s: signal.signal(s, _Handle) for s in kSignals}
    try:
        yield
    finally:
        for s, handler in saved.items():
            signal.signal(s, handler)


@contextlib.contextmanager
def Deferring():
    """Within (starting a process): a signal is held back and raised as
    Interrupted on the way out, once the caller knows the process it has to
    stop. Blocking the signals instead would hand the mask on to the
    program."""
    _state["deferred"] += 1
    try:
        yield
    finally:
        _state["deferred"] -= 1
        number = _state["pending"]
        if number and not _state["deferred"] and not _state["raised"]:
            _state["pending"] = None
            _state["raised"] = True
            raise Interrupted(number)


def _ReapAny():
    """Waits for every child that has ended (the group's orphans come to
    this process when it is their subreaper)."""
    while True:
        try:
            done, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if not done:
            return


def _GroupLeft(group):
    _ReapAny()
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _WaitGone(gone, group):
    """Waits up to the grace for gone(), then kills the group."""
    deadline = time.monotonic() + kGraceSeconds
    while not gone():
        if time.monotonic() > deadline:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return
        time.sleep(0.01)


def StopGroup(pid, number):
    """Sends signal number to the process group that pid leads, waits for
    pid, and then ends what is left of the group (a shell's background
    jobs ignore INT): TERM, then KILL after the grace. Returns pid's wait
    status. The group is the one this tool made for the run, so the
    signals reach nothing else; a process that left it for a session of
    its own is not stopped."""
    try:
        os.killpg(pid, number)
    except ProcessLookupError:
        pass
    status = [None]

    def LeaderDone():
        try:
            done, wait = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            done, wait = pid, 0
        if done:
            status[0] = wait
        return done != 0

    _WaitGone(LeaderDone, pid)
    if status[0] is None:
        status[0] = os.waitpid(pid, 0)[1]
    if _GroupLeft(pid):
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        _WaitGone(lambda: not _GroupLeft(pid), pid)
        _ReapAny()
    return status[0]
