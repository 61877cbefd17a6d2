"""The cells and text tables that the lab's tables are made of: a figure
with its interval and the unstable mark, and a titled table with notes."""

import math

from korv.core import trial_stats

kUnstableMark = "!"


def Render(title, header, rows, notes=()):
    widths = [max(len(str(c)) for c in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) for c, w in zip(cells, widths)).rstrip()
    out = [title, "=" * len(title)]
    out += [f"  {n}" for n in notes]
    out += ["", line(header), line(["-" * w for w in widths])]
    out += [line(r) for r in rows]
    return "\n".join(out) + "\n\n"


def Number(value):
    """Two decimals, or two significant digits below 0.1, so that a small
    ratio never prints as 0.00."""
    if value == 0 or not math.isfinite(value):
        return f"{value:.2f}"
    if abs(value) >= 0.1:
        return f"{value:.2f}"
    decimals = min(8, 1 - math.floor(math.log10(abs(value))))
    return f"{value:.{decimals}f}"


def Spread(figure):
    """The interval as per cent below and above the figure: '-3+4%'; none
    below the trials an interval needs."""
    if not figure.value or figure.low is None:
        return ""
    below = round(100 * (figure.value - figure.low) / figure.value)
    above = round(100 * (figure.high - figure.value) / figure.value)
    return f" -{max(below, 0)}+{max(above, 0)}%"


def Cell(figure, scale=1.0, text=Number):
    """A figure with its interval and the unstable mark, or '-'."""
    if figure is None or not figure.value:
        return "-"
    shown = figure.Scaled(scale)
    return f"{text(shown.value)}{Spread(shown)}{kUnstableMark if figure.unstable else ''}"


def FigureNotes(results):
    counts = sorted({run.trials for table in (results.grid, results.mixes, results.threads,
                                              results.program, results.batched)
                     for run in table.values()})
    trials = "/".join(str(c) for c in counts) or "?"
    level = f"{100 * trial_stats.kLevel:g}%"
    return [f"Each figure: over {trials} trials (fresh processes), of each trial's median of its "
            "repetitions (for a ratio, of each",
            "trial's ratio of medians, both routines measured in the same process), "
            f"{trial_stats.kFigureRule}, at {level},",
            f"as per cent below and above it; none below {trial_stats.kMinimumTrials} trials.",
            trial_stats.kUnstableRule.replace("! :", f"{kUnstableMark} :", 1)]
