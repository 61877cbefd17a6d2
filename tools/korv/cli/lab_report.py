"""Turns the copy lab's merged copy_bench JSON into tables.txt and the
charts rates.png, ratios.png, threads.png, mixes.png and (with replayed
distributions) profiles.png.

    PYTHONPATH=tools python3 -m korv.cli.lab_report copy.json OUT_DIR
"""

import sys

from korv.lab import directory as lab_directory
from korv.lab import report


def Print(made):
    """The report's lines; 1 when a chart was not drawn."""
    print("\n".join(made.lines), flush=True)
    for name, reason in made.failed:
        print(f" Chart {name}.png not drawn: {reason}", file=sys.stderr)
    if made.failed:
        return 1
    print(f" Charts: {', '.join(made.drawn)}")
    return 0


def Main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        return Print(report.Write(arguments[0], arguments[1]))
    except OSError as error:
        print(f"{lab_directory.NoSpace(error, arguments[1])}.", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(Main(sys.argv[1:]))
