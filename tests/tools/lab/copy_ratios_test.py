#!/usr/bin/env python3
"""copy_ratios' table from small hand-made copy_bench reports: each run's
median of its repetitions unless copy_bench wrote its own median, two files
read as one, a skipped routine's cell, and FastCopy's mark where it is slow.

    PYTHONPATH=tools copy_ratios_test.py
"""

import io
import json
import os
import tempfile
import unittest

from korv.lab import copy_ratios

kGiB = 1 << 30


def Entry(name, rate, **more):
    entry = {"name": name, "run_name": name, "run_type": "iteration", "bytes_per_second": rate}
    entry.update(more)
    return entry


class CopyRatiosTest(unittest.TestCase):
    def Table(self, *reports):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for n, report in enumerate(reports):
                paths.append(os.path.join(work, f"{n}.json"))
                with open(paths[-1], "w") as f:
                    json.dump({"benchmarks": report}, f)
            rates, errors = copy_ratios.LoadRates(paths)
        out = io.StringIO()
        copy_ratios.PrintTable(rates, errors, "fixed", 0, out)
        return rates, out.getvalue()

    def test_table_of_medians_skips_and_slow_marks(self):
        name = lambda routine, size: f"{routine}/fixed/bytes:{size}/src_offset:0"
        first = [Entry(name("memcpy", 4096), r * kGiB) for r in (1, 2, 30)]  # median 2
        first += [Entry(name("FastCopy", 4096), 1 * kGiB),
                  Entry(name("CopyRealignSse2", 4096), 9 * kGiB),
                  Entry(name("CopyRealignSse2", 4096), 3 * kGiB, run_type="aggregate",
                        aggregate_name="median"),
                  {"name": name("CopyUnaligned256", 4096), "error_occurred": True,
                   "error_message": "AVX is not usable here"},
                  Entry("threads/memcpy/block:4096/real_time/threads:2", 5 * kGiB),
                  Entry("mix/uniform_1_64/memcpy", 5 * kGiB)]
        second = [Entry(name("memcpy", 64), 1 * kGiB), Entry(name("FastCopy", 64), 1.5 * kGiB)]
        rates, text = self.Table(first, second)
        self.assertEqual(rates[("memcpy", "fixed", 4096, 0)], 2 * kGiB)
        self.assertEqual(rates[("CopyRealignSse2", "fixed", 4096, 0)], 3 * kGiB)
        self.assertEqual(len(rates), 5)  # threads and mixes are no block copies
        lines = text.splitlines()
        self.assertEqual(lines[1], "### fixed, source offset 0")
        self.assertEqual(lines[3], "| size | memcpy GiB/s | FastCopy GiB/s | FastCopy/memcpy | "
                                   "CopyRealignSse2/memcpy | CopyUnaligned256/memcpy |")
        self.assertEqual(lines[5], "| 64 B | 1.00 | 1.50 | 1.50 | - | - |")
        self.assertEqual(lines[6], "| 4 KiB | 2.00 | 1.00 | 0.50* | 1.50 | skipped |")

    def test_no_table_for_a_walk_without_sizes(self):
        _, text = self.Table([Entry("memcpy/cyclic/bytes:64/src_offset:0", kGiB)])
        self.assertEqual(text, "")


if __name__ == "__main__":
    unittest.main()
