"""The comparison table: one line per block size, the runs side by side."""

import os

from korv.core import program
from korv.core.sizes import kSizeLabels


def RunLabel(run, fullPath=False):
    """How a run is named in the chart's key (by its file's base name) and in
    the table's head (by its path), so that runs from different machines can
    still be told apart."""
    name = run.path if fullPath else os.path.basename(run.path) or run.path
    processor = run.processor or "unnamed processor"
    return f"{name} - {processor} - {run.readMode} read, {run.writeMode} write"


def _Ratio(rate, base):
    return f"{rate / base:.2f}" if base else "-"


def _Columns(runs):
    """(group, header, one text per size) for every column after MemBlock."""
    columns = []
    for index, run in enumerate(runs):
        group = f"run {index + 1}"
        columns.append((group, "memcpy", [str(r) for r in run.memcpy]))
        columns.append((group, "FastCopy", [str(r) for r in run.fastcopy]))
        columns.append((group, "Fast/mem",
                        [_Ratio(f, m) for f, m in zip(run.fastcopy, run.memcpy)]))
    first = runs[0]
    for index, run in enumerate(runs[1:], start=2):
        group = f"run {index} / run 1"
        columns.append((group, "memcpy", [_Ratio(r, b) for r, b in zip(run.memcpy, first.memcpy)]))
        columns.append((group, "FastCopy",
                        [_Ratio(r, b) for r, b in zip(run.fastcopy, first.fastcopy)]))
    return columns


def _GroupLine(columns, widths):
    """The group names centred over their columns, drawn with hyphens."""
    line = ""
    start = 0
    while start < len(columns):
        group = columns[start][0]
        end = start
        while end < len(columns) and columns[end][0] == group:
            end += 1
        span = sum(widths[start:end]) + 2 * (end - start - 1)
        line += "  " + f" {group} ".center(span, "-")
        start = end
    return line


def ComparisonTable(runs):
    """The whole table as text, head to footnote, each line ending in a line end."""
    columns = _Columns(runs)
    widths = [max(len(header), *(len(text) for text in texts)) for _, header, texts in columns]
    # Each group name needs room for a hyphen and a blank on either side; the
    # group's last column takes what is missing.
    for last, (group, _, _) in enumerate(columns):
        if last + 1 == len(columns) or columns[last + 1][0] != group:
            members = [k for k, column in enumerate(columns) if column[0] == group]
            span = sum(widths[k] for k in members) + 2 * (len(members) - 1)
            widths[last] += max(0, len(group) + 4 - span)
    label_width = len("  MemBlock")

    lines = [f" {program.kTitle} - comparison of {len(runs)} "
             f"run{'s' if len(runs) > 1 else ''}", ""]
    for index, run in enumerate(runs):
        lines.append(f" run {index + 1}: {RunLabel(run, fullPath=True)}, {run.dateStamp}")
    lines.append("")
    lines.append(" " * label_width + _GroupLine(columns, widths))
    lines.append("  MemBlock" + "".join(
        "  " + header.rjust(width) for (_, header, _), width in zip(columns, widths)))
    for row, label in enumerate(kSizeLabels):
        lines.append(label.rjust(label_width) + "".join(
            "  " + texts[row].rjust(width) for (_, _, texts), width in zip(columns, widths)))
    lines.append("")
    lines.append(" Rates are in MB/s. Fast/mem is FastCopy over memcpy in the same run.")
    if len(runs) > 1:
        lines.append(" run N / run 1 is a run's rate over run 1's in the same column.")
    return "\n".join(lines) + "\n"
