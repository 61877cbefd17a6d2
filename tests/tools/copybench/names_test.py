#!/usr/bin/env python3
"""copy_bench's benchmark names: each kind read and every other refused, the
routines in copy_bench's own order (a revision with other routines than
today's keeps them), and the lab's report taking its routines from the list
the lab recorded.

    PYTHONPATH=tools names_test.py   (KORV_COPY_BENCH: copy_bench, optional)
"""

import os
import unittest

from korv.copybench import names
from korv.lab import results as lab_results
from korv.lab import tables as lab_tables

COPY_BENCH = os.environ.get("KORV_COPY_BENCH", "")


class NamesTest(unittest.TestCase):
    def test_each_kind_of_name(self):
        cases = [
            ("FastCopy/fixed/bytes:4096/src_offset:1", ("FastCopy", "fixed", 4096, 1), None, None),
            ("memmove/cyclic/bytes:32/src_offset:0", ("memmove", "cyclic", 32, 0), None, None),
            ("threads/memcpy/block:65536/real_time/threads:2", None, ("memcpy", 65536, 2), None),
            ("mix/uniform_1_64/stream256", None, None, ("uniform_1_64", "stream256")),
            ("program/memcpy/fixed/bytes:32/iterations:1/manual_time", None, None, None),
            ("FastCopy/fixed/bytes:4096", None, None, None),
            ("FastCopy/fixed/bytes:4096/src_offset:0/extra", None, None, None),
            ("FastCopy/fixed/bytes:x/src_offset:0", None, None, None),
            ("clock/std_clock", None, None, None),
        ]
        for name, block, threads, mix in cases:
            with self.subTest(name=name):
                self.assertEqual(names.BlockCopy(name), block)
                self.assertEqual(names.Threads(name), threads)
                self.assertEqual(names.Mix(name), mix)

    def test_routine_of_every_group(self):
        for name, routine in [("CopyUnaligned256/cyclic/bytes:32/src_offset:0", "CopyUnaligned256"),
                              ("threads/unrolled256/block:4096/real_time/threads:1", "unrolled256"),
                              ("mix/fleet_web/rep_movsb", "rep_movsb"),
                              ("batched/FastCopy/fixed/bytes:32", "FastCopy")]:
            self.assertEqual(names.Routine(name), routine)

    def test_order_is_copy_bench_s_list_then_unknown_routines_by_name(self):
        listed = ["memcpy", "FastCopy", "CopyNew", "rep_movsb", "memmove"]
        self.assertEqual(names.Ordered({"zeta", "memcpy", "alpha"}, listed),
                         listed + ["alpha", "zeta"])
        # A report written before it carried the list: today's routines first.
        self.assertEqual(names.Ordered({"CopyNew"})[:2], ["memcpy", "FastCopy"])
        self.assertEqual(names.Ordered({"CopyNew"})[-1], "CopyNew")
        lab, grid = names.LabRoutines(listed)
        self.assertEqual(lab, ["memcpy", "FastCopy", "CopyNew", "rep_movsb"])
        self.assertEqual(grid, ["memcpy", "FastCopy", "CopyNew"])

    @unittest.skipUnless(COPY_BENCH, "copy_bench is not built here (KORV_COPY_BENCH unset)")
    def test_copy_bench_lists_its_routines_in_its_order(self):
        listed = names.ListedRoutines(COPY_BENCH)
        self.assertEqual(listed[:2], ["memcpy", "FastCopy"])
        self.assertIn("memmove", listed)
        self.assertEqual(len(listed), len(set(listed)))


class RecordedRoutinesTest(unittest.TestCase):
    def test_lab_report_shows_a_variant_that_only_the_recorded_list_names(self):
        def Entry(name, rate):
            return {"name": name, "run_name": name, "run_type": "iteration", "time_unit": "ns",
                    "cpu_time": 1.0, "real_time": 1.0, "bytes_per_second": rate}
        rows = [Entry(f"{r}/fixed/bytes:4096/src_offset:0", rate)
                for r, rate in (("memcpy", 1e9), ("FastCopy", 2e9), ("CopyNew", 3e9))]
        report = {"context": {"lab": {"routines": ["memcpy", "FastCopy", "CopyNew"]}},
                  "benchmarks": rows}
        results = lab_results.Results(report)
        self.assertEqual(results.variants, ["CopyNew"])
        header = next(line for line in lab_tables.BestCopyTables(results).splitlines()
                      if line.startswith("size"))
        self.assertEqual(header.split()[5:8], ["memcpy", "FastCopy", "CopyNew"])
        self.assertNotIn("U256", header)


if __name__ == "__main__":
    unittest.main()
