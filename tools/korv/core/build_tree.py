"""One target of this source tree (or of another source directory, such as
an exported revision) built (Release) in a build tree of its own, build/NAME,
so that a tool never reconfigures a tree its user keeps.
"""

import os
import subprocess

from korv.core import children

kTop = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
kWithoutTestsAndLab = ("-DKORV_BUILD_TESTS=OFF", "-DKORV_BUILD_BENCH=OFF")


class BuildError(Exception):
    """The build failed (see log), or cmake could not be run (program, strerror)."""

    def __init__(self, log, program=None, strerror=None):
        super().__init__(f"{program}: {strerror}" if program else f"build failed (log: {log})")
        self.log, self.program, self.strerror = log, program, strerror


def BuildTree(name):
    return os.path.join(kTop, "build", name)


def BuildTarget(name, target, options=kWithoutTestsAndLab, log=None, source=kTop):
    """Configures build/NAME from source (default: this tree) when it is new
    and builds target there, on as many jobs as this process may use
    processors; returns the tree. The output of both steps goes to log
    (default build/NAME/build.log)."""
    build = BuildTree(name)
    log = log or os.path.join(build, "build.log")
    os.makedirs(build, exist_ok=True)
    steps = []
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        steps.append(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", *options])
    steps.append(["cmake", "--build", build, "--target", target,
                  "-j", str(len(os.sched_getaffinity(0)))])
    with open(log, "w") as f:
        for step in steps:
            try:
                done = children.Run(step, stdout=f, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
            except OSError as error:
                raise BuildError(log, step[0], error.strerror) from None
            if done.returncode != 0:
                raise BuildError(log)
    return build
