#!/usr/bin/env python3
"""Turns the copy lab's merged copy_bench JSON into tables.txt and the
charts rates.png, ratios.png, threads.png, mixes.png and (with replayed
distributions) profiles.png.

    PYTHONPATH=tools python3 -m korv.lab.report copy.json OUT_DIR
"""

import os
import sys

# No __pycache__ beside the sources.
sys.dont_write_bytecode = True

from korv.lab import charts as lab_charts  # noqa: E402
from korv.lab import results as lab_results  # noqa: E402
from korv.lab import tables as lab_tables  # noqa: E402
from korv.lab.mix_tables import ProfileTables  # noqa: E402


def WriteTables(results, path):
    """tables.txt: the noise report, then every table, each figure with its interval."""
    with open(path, "w") as f:
        f.write(lab_tables.HostLines(results))
        f.write(lab_tables.BestCopyTables(results))
        f.write(lab_tables.ThreadTables(results))
        f.write(lab_tables.MixTables(results))
        f.write(ProfileTables(results))
        f.write(lab_tables.ProgramTables(results))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    results = lab_results.Load(sys.argv[1])
    outDir = sys.argv[2]
    os.makedirs(outDir, exist_ok=True)
    tables = os.path.join(outDir, "tables.txt")
    WriteTables(results, tables)
    print(" Noise report:")
    for line in lab_tables.NoiseLines(results):
        print(f"   {line}")
    print(f" Tables: {tables}")
    failed = lab_charts.Draw(results, outDir)
    for name, reason in failed:
        print(f" Chart {name}.png not drawn: {reason}", file=sys.stderr)
    if failed:
        sys.exit(1)
    drawn = [n for n, _ in lab_charts.kCharts if os.path.exists(os.path.join(outDir, n + ".png"))]
    print(f" Charts: {', '.join(os.path.join(outDir, n + '.png') for n in drawn)}")


if __name__ == "__main__":
    main()
