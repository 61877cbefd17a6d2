"""Charts by gnuplot: where gnuplot is, the terminal every chart draws on,
how a text is quoted in a script, the run of gnuplot on a script in the
directory where it writes its image, and why it drew none."""

import os
import shutil
import subprocess

from korv.core import children

kPackage = "gnuplot-nox"  # Debian's gnuplot without a display
kVariable = "GNUPLOT"  # names the gnuplot to run instead of the one on PATH
kNotInstalled = f"gnuplot is not installed (install it with: sudo apt-get install {kPackage})"


def Find(install=None):
    """(program, None) or (None, why there is no gnuplot): the program that
    GNUPLOT names when it is set, else gnuplot on PATH, after install()
    (True when it installed gnuplot) where given and gnuplot is missing."""
    chosen = os.environ.get(kVariable)
    if chosen is not None:
        program = shutil.which(chosen) if chosen else None
        return (program, None) if program else (
            None, f"the gnuplot program '{chosen}' named by {kVariable} is not found")
    program = shutil.which("gnuplot")
    if program is None and install is not None and install():
        program = shutil.which("gnuplot")
    return (program, None) if program else (None, kNotInstalled)
kPngMagic = b"\x89PNG\r\n\x1a\n"


def Terminal(width, height, font="',10'"):
    """A PNG of width x height; labels are shown as they are, no
    enhanced-text markup is read in them."""
    return f"set terminal pngcairo size {width},{height} font {font} noenhanced"


def Quote(text):
    """text as a gnuplot string expression that gnuplot reads back unchanged.

    In single quotes gnuplot expands neither backslashes, backquoted commands
    nor @macros. Its doubled quote fails next to another quote, so each quote
    is joined in from a double-quoted "'" instead. A line end would end the
    command, so control characters, like bytes that are not UTF-8, show as '?'.
    """
    shown = "".join("?" if ord(c) < 32 or ord(c) == 127 or 0xDC80 <= ord(c) <= 0xDCFF else c
                    for c in text)
    if "'" not in shown:
        return "'" + shown + "'"
    return "(" + ".\"'\".".join("'" + piece + "'" for piece in shown.split("'")) + ")"


def IsPng(path):
    try:
        with open(path, "rb") as image:
            return image.read(8) == kPngMagic
    except OSError:
        return False


class Failure:
    """Why gnuplot drew no image: it could not run (why), or it ended with
    status, lastLine being the last line of its standard error (or None)."""

    def __init__(self, why=None, status=None, lastLine=None):
        self.why, self.status, self.lastLine = why, status, lastLine


def Draw(gnuplot, script, directory, name, timeout=None):
    """Writes script as directory/name.gp and runs gnuplot on it there; the
    script writes name.png. None when that image is there, else a Failure;
    without gnuplot (None) the script is left for a later run."""
    with open(os.path.join(directory, f"{name}.gp"), "wb") as f:
        f.write(script.encode("utf-8", "surrogateescape"))
    if gnuplot is None:
        return Failure(why=Find()[1] or kNotInstalled)
    try:
        done = children.Run([gnuplot, f"{name}.gp"], cwd=directory, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except OSError as error:
        return Failure(why=f"gnuplot could not be started: {error.strerror}")
    except subprocess.TimeoutExpired:
        return Failure(why=f"gnuplot did not finish within {timeout} s")
    if done.returncode == 0 and IsPng(os.path.join(directory, f"{name}.png")):
        return None
    lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
    return Failure(status=done.returncode, lastLine=lines[-1].strip() if lines else None)


def FailureText(failure):
    """Why gnuplot drew no image, in a few words."""
    if failure.why:
        return failure.why
    if failure.status:
        return (f"gnuplot failed with status {failure.status}"
                + (f": {failure.lastLine}" if failure.lastLine else ""))
    return "gnuplot ended without writing a PNG image"
