"""Reads a results file exactly as korvastelino writes it.

Anything else is refused with one "FILE:LINE: expected ..." message, so that a
comparison never rests on a file it has misread.
"""

import re
from dataclasses import dataclass, field

from korv.sizes import kSizeLabels


RULE = "-" * 47
CREDIT_START = "      Korvastelino v3.0 - "
HEADER = ("  MemBlock     memcpy        MMX      MMX(NTS)       SSE         AVX         AMD"
          "     FastCopy")
UNDERLINE = " " + "  ".join(["-" * 10] * 8)
TRAILER = " Results are in MB/s"
COLUMNS = ("MemBlock", "memcpy", "MMX", "MMX(NTS)", "SSE", "AVX", "AMD", "FastCopy")

DATE_STAMP = re.compile(r" (\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d)")
SUMMARY = re.compile(r" Caches L1 -?\d+ KB, L2 -?\d+ KB, L3 -?\d+ KB, L4 -?\d+ KB"
                     r" - Mode (fixed|buffer) read, (fixed|buffer) write - Buffer \d+ MB")
RATE = re.compile(r"\d+")
# The unmeasured columns hold the C library's text for a not-a-number; any
# number there is taken too, since their value is never used.
RESERVED = re.compile(r"-?nan|-?\d+(\.\d*)?")


@dataclass
class Run:
    path: str
    date_stamp: str
    processor: str
    read_mode: str
    write_mode: str
    memcpy: list = field(default_factory=list)    # MB/s per size, in kSizeLabels order
    fastcopy: list = field(default_factory=list)


class ResultsError(Exception):
    def __init__(self, path, line, expected):
        super().__init__(f"{path}:{line}: expected {expected}")


def _shown(text, limit=40):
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
        self.complete_last = pieces[-1] == ""
        if self.complete_last:
            pieces.pop()
        self.lines = [p[:-1] if p.endswith("\r") else p for p in pieces]
        self.number = 0

    def fail(self, expected, number=None):
        raise ResultsError(self.path, number or self.number, expected)

    def next(self, expected):
        """The next line; at the end of the file, fails naming what should come."""
        self.number += 1
        if self.number > len(self.lines):
            self.fail(f"{expected}, found the end of the file")
        return self.lines[self.number - 1]

    def exact(self, wanted, expected):
        line = self.next(expected)
        if line != wanted:
            self.fail(f"{expected}, found {_shown(line) if line else 'an empty line'}")

    def empty(self, expected):
        self.exact("", f"an empty line {expected}")


def _read_row(lines, index):
    label = kSizeLabels[index]
    line = lines.next(f"the row for {label}")
    fields = line.split()
    if not fields:
        lines.fail(f"the row for {label}, found an empty line")
    if fields[0] != label:
        lines.fail(f"the size label {label} at the start of the row, found {_shown(fields[0])}")
    if len(fields) != len(COLUMNS):
        lines.fail(f"{len(COLUMNS)} columns ({', '.join(COLUMNS)}), found {len(fields)}")
    for column, text in zip(COLUMNS[2:7], fields[2:7]):
        if not RESERVED.fullmatch(text):
            lines.fail(f"-nan in the reserved column {column}, found {_shown(text)}")
    rates = []
    for column, text in ((COLUMNS[1], fields[1]), (COLUMNS[7], fields[7])):
        if not RATE.fullmatch(text):
            lines.fail(f"a whole number of MB/s in the {column} column, found {_shown(text)}")
        rates.append(int(text))
    return rates


def parse_results(path, data):
    """The run held in data, the bytes of the file at path."""
    if not data:
        raise ResultsError(path, 1, "a korvastelino results file, found an empty file")
    lines = _Lines(path, data.decode("utf-8", "surrogateescape"))
    lines.exact(RULE, "the results file's opening rule of 47 hyphens")
    credit = lines.next("the credit line")
    if not credit.startswith(CREDIT_START):
        lines.fail(f"the credit line beginning {_shown(CREDIT_START)}, found {_shown(credit)}")
    if not lines.next("the copyright line").startswith("   "):
        lines.fail("the copyright line, indented by three blanks")
    lines.exact(RULE, "the rule of 47 hyphens closing the banner")
    lines.empty("after the banner")

    line = lines.next("the date stamp")
    date = DATE_STAMP.fullmatch(line)
    if not date:
        lines.fail(f"the date stamp ' YYYY-MM-DD.HH:MM:SS', found {_shown(line)}")
    processor = lines.next("the processor name")
    if not processor.startswith(" "):
        lines.fail(f"the processor name after one blank, found {_shown(processor)}")
    line = lines.next("the summary line")
    summary = SUMMARY.fullmatch(line)
    if not summary:
        lines.fail("the summary line ' Caches L1 ... KB, ... - Mode fixed|buffer read,"
                   f" fixed|buffer write - Buffer ... MB', found {_shown(line)}")
    lines.empty("after the summary line")
    lines.exact(HEADER, "the column header '  MemBlock     memcpy ...  FastCopy'")
    lines.exact(UNDERLINE, "the column underline ' ----------  ----------  ...'")
    lines.empty("after the column underline")

    run = Run(path, date.group(1), processor[1:], summary.group(1), summary.group(2))
    for index in range(len(kSizeLabels)):
        memcpy, fastcopy = _read_row(lines, index)
        run.memcpy.append(memcpy)
        run.fastcopy.append(fastcopy)

    lines.empty("after the 16MB row")
    lines.empty("before ' Results are in MB/s'")
    lines.exact(TRAILER, "the closing note ' Results are in MB/s'")
    if not lines.complete_last:
        lines.fail("a line end after ' Results are in MB/s'")
    if lines.number < len(lines.lines):
        lines.fail("the end of the file after ' Results are in MB/s'", lines.number + 1)
    return run


def read_results(path):
    """The run in the file at path; raises ResultsError when it is not a results file."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise ResultsError(path, 1, f"a readable results file ({error.strerror})") from None
    return parse_results(path, data)
