"""The copy lab's report of its merged copy_bench JSON: tables.txt and the
charts rates.png, ratios.png, threads.png, mixes.png and (with replayed
distributions) profiles.png (korv.cli.lab_report prints it)."""

import os

from korv.lab import charts as lab_charts
from korv.lab import results as lab_results
from korv.lab import tables as lab_tables
from korv.lab.mix_tables import ProfileTables


def WriteTables(results, path):
    """tables.txt: the noise report, then every table, each figure with its interval."""
    with open(path, "w") as f:
        f.write(lab_tables.HostLines(results))
        f.write(lab_tables.BestCopyTables(results))
        f.write(lab_tables.ThreadTables(results))
        f.write(lab_tables.MixTables(results))
        f.write(ProfileTables(results))
        f.write(lab_tables.ProgramTables(results))


class Report:
    """What Write made: the console's lines, the charts drawn and the
    charts not drawn [(name, why)]."""

    def __init__(self, lines, drawn, failed):
        self.lines, self.drawn, self.failed = lines, drawn, failed


def Write(copyJson, outDir):
    """tables.txt and the charts of copyJson into outDir; the Report."""
    results = lab_results.Load(copyJson)
    os.makedirs(outDir, exist_ok=True)
    tables = os.path.join(outDir, "tables.txt")
    WriteTables(results, tables)
    lines = [" Noise report:"] + [f"   {line}" for line in lab_tables.NoiseLines(results)]
    lines.append(f" Tables: {tables}")
    failed = lab_charts.Draw(results, outDir)
    drawn = [os.path.join(outDir, n + ".png") for n, _ in lab_charts.kCharts
             if os.path.exists(os.path.join(outDir, n + ".png"))]
    return Report(lines, drawn, failed)
