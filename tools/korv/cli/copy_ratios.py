"""Throughput of each copy routine relative to memcpy, from copy_bench JSON.

    copy_bench --benchmark_format=json --benchmark_out=copy.json \
               --benchmark_out_format=json --benchmark_repetitions=3
    PYTHONPATH=tools python3 -m korv.cli.copy_ratios copy.json

Prints one Markdown table per walk (fixed, cyclic, fixed16) and source
offset: memcpy and FastCopy in GiB/s, then every routine's rate divided by
memcpy's. With repetitions the median rate is used. A '*' marks FastCopy
more than 10% below memcpy at 4 KiB or more.
"""

import argparse
import signal
import sys

from korv.lab import copy_ratios


def Main(arguments):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # `| head` ends it quietly, as it does cat
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reports", nargs="+", help="copy_bench JSON output files")
    args = parser.parse_args(arguments)
    rates, errors = copy_ratios.LoadRates(args.reports)
    if not rates:
        sys.exit("no copy_bench results found")
    skipped = sorted({(k[0], msg) for k, msg in errors.items()})
    for routine, message in skipped:
        print(f"{routine} skipped: {message}")
    offsets = sorted({k[3] for k in rates})
    for walk in copy_ratios.kWalks:
        for offset in offsets:
            copy_ratios.PrintTable(rates, errors, walk, offset, sys.stdout)


if __name__ == "__main__":
    Main(sys.argv[1:])
