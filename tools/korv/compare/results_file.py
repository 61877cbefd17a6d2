"""Reads a results file exactly as korvastelino writes it.

Anything else is refused with one "FILE:LINE: expected ..." message, so that a
comparison never rests on a file it has misread.
"""

import re
from dataclasses import dataclass, field

from korv.core import program
from korv.core.sizes import kSizeLabels


kRule = "-" * 47
# The credit line as this version writes it; any version's is read, so that
# files written by earlier ones still are.
kCreditStart = f"      {program.kTitle} - "
kCredit = re.compile(r"      " + re.escape(program.kName) + r" v\d+(\.\d+)* - ")
kHeader = ("  MemBlock     memcpy        MMX      MMX(NTS)       SSE         AVX         AMD"
          "     FastCopy")
kUnderline = " " + "  ".join(["-" * 10] * 8)
kTrailer = " Results are in MB/s"
kColumns = ("MemBlock", "memcpy", "MMX", "MMX(NTS)", "SSE", "AVX", "AMD", "FastCopy")

kDateStamp = re.compile(r" (\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d)")
kSummary = re.compile(r" Caches L1 -?\d+ KB, L2 -?\d+ KB, L3 -?\d+ KB, L4 -?\d+ KB"
                     r" - Mode (fixed|buffer) read, (fixed|buffer) write - Buffer \d+ MB")
kRate = re.compile(r"\d+")
# The unmeasured columns hold the C library's text for a not-a-number; any
# number there is taken too, since their value is never used.
kReserved = re.compile(r"-?nan|-?\d+(\.\d*)?")


@dataclass
class Run:
    path: str
    dateStamp: str
    processor: str
    readMode: str
    writeMode: str
    memcpy: list = field(default_factory=list)    # MB/s per size, in kSizeLabels order
    fastcopy: list = field(default_factory=list)


class ResultsError(Exception):
    def __init__(self, path, line, expected):
        super().__init__(f"{path}:{line}: expected {expected}")


def _Shown(text, limit=40):
    """The found text, quoted and cut, with control bytes made visible."""
    shown = text if len(text) <= limit else text[:limit] + "..."
    return ascii(shown) if any(ord(c) < 32 or 0xDC80 <= ord(c) <= 0xDCFF for c in shown) \
        else f"'{shown}'"


class _Lines:
    """The file's lines with their 1-based numbers; CRLF ends count as LF."""

    def __init__(self, path, text):
        self.path = path
        pieces = text.split("\n")
        # A file that ends in a line end leaves one empty piece behind it.
        self.completeLast = pieces[-1] == ""
        if self.completeLast:
            pieces.pop()
        self.lines = [p[:-1] if p.endswith("\r") else p for p in pieces]
        self.number = 0

    def Fail(self, expected, number=None):
        raise ResultsError(self.path, number or self.number, expected)

    def Next(self, expected):
        """The next line; at the end of the file, fails naming what should come."""
        self.number += 1
        if self.number > len(self.lines):
            self.Fail(f"{expected}, found the end of the file")
        return self.lines[self.number - 1]

    def Exact(self, wanted, expected):
        line = self.Next(expected)
        if line != wanted:
            self.Fail(f"{expected}, found {_Shown(line) if line else 'an empty line'}")

    def Empty(self, expected):
        self.Exact("", f"an empty line {expected}")


def _ReadRow(lines, index):
    label = kSizeLabels[index]
    line = lines.Next(f"the row for {label}")
    fields = line.split()
    if not fields:
        lines.Fail(f"the row for {label}, found an empty line")
    if fields[0] != label:
        lines.Fail(f"the size label {label} at the start of the row, found {_Shown(fields[0])}")
    if len(fields) != len(kColumns):
        lines.Fail(f"{len(kColumns)} columns ({', '.join(kColumns)}), found {len(fields)}")
    for column, text in zip(kColumns[2:7], fields[2:7]):
        if not kReserved.fullmatch(text):
            lines.Fail(f"-nan in the reserved column {column}, found {_Shown(text)}")
    rates = []
    for column, text in ((kColumns[1], fields[1]), (kColumns[7], fields[7])):
        if not kRate.fullmatch(text):
            lines.Fail(f"a whole number of MB/s in the {column} column, found {_Shown(text)}")
        rates.append(int(text))
    return rates


def ParseResults(path, data):
    """The run held in data, the bytes of the file at path."""
    if not data:
        raise ResultsError(path, 1, "a korvastelino results file, found an empty file")
    lines = _Lines(path, data.decode("utf-8", "surrogateescape"))
    lines.Exact(kRule, "the results file's opening rule of 47 hyphens")
    credit = lines.Next("the credit line")
    if not kCredit.match(credit):
        lines.Fail(f"the credit line beginning {_Shown(kCreditStart)}, found {_Shown(credit)}")
    if not lines.Next("the copyright line").startswith("   "):
        lines.Fail("the copyright line, indented by three blanks")
    lines.Exact(kRule, "the rule of 47 hyphens closing the banner")
    lines.Empty("after the banner")

    line = lines.Next("the date stamp")
    date = kDateStamp.fullmatch(line)
    if not date:
        lines.Fail(f"the date stamp ' YYYY-MM-DD.HH:MM:SS', found {_Shown(line)}")
    processor = lines.Next("the processor name")
    if not processor.startswith(" "):
        lines.Fail(f"the processor name after one blank, found {_Shown(processor)}")
    line = lines.Next("the summary line")
    summary = kSummary.fullmatch(line)
    if not summary:
        lines.Fail("the summary line ' Caches L1 ... KB, ... - Mode fixed|buffer read,"
                   f" fixed|buffer write - Buffer ... MB', found {_Shown(line)}")
    lines.Empty("after the summary line")
    lines.Exact(kHeader, "the column header '  MemBlock     memcpy ...  FastCopy'")
    lines.Exact(kUnderline, "the column underline ' ----------  ----------  ...'")
    lines.Empty("after the column underline")

    run = Run(path, date.group(1), processor[1:], summary.group(1), summary.group(2))
    for index in range(len(kSizeLabels)):
        memcpy, fastcopy = _ReadRow(lines, index)
        run.memcpy.append(memcpy)
        run.fastcopy.append(fastcopy)

    lines.Empty("after the 16MB row")
    lines.Empty("before ' Results are in MB/s'")
    lines.Exact(kTrailer, "the closing note ' Results are in MB/s'")
    if not lines.completeLast:
        lines.Fail("a line end after ' Results are in MB/s'")
    if lines.number < len(lines.lines):
        lines.Fail("the end of the file after ' Results are in MB/s'", lines.number + 1)
    return run


def ReadResults(path):
    """The run in the file at path; raises ResultsError when it is not a results file."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise ResultsError(path, 1, f"a readable results file ({error.strerror})") from None
    return ParseResults(path, data)
