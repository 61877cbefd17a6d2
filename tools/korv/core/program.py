"""The program's name and version, as the top CMakeLists.txt's project()
declares them: the one place they are written, for the program and the tools."""

import os
import re

kCMakeLists = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                           "CMakeLists.txt")
kProject = re.compile(r"^project\(\s*(\w+)\s+VERSION\s+(\d+(?:\.\d+)*)", re.MULTILINE)


def _Project(path=kCMakeLists):
    with open(path) as f:
        found = kProject.search(f.read())
    if not found:
        raise ValueError(f"{path}: no project(NAME VERSION ...)")
    return found.group(1), found.group(2)


kName, kVersion = _Project()
# What the program calls itself in its banner and titles: "Name vX.Y".
kTitle = f"{kName} v{kVersion}"
