#!/usr/bin/env python3
"""The copy lab's tables from a small hand-made copy_bench report: medians of
repetitions, the best routine and the fractions of it, per-thread rates, time
per mixed copy, the program's window beside batches, skipped routines, and
the merge of several reports; the figures over trials of synthetic
repetitions; the noise report.

    PYTHONPATH=tools lab_report_test.py
"""

import json
import os
import random
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

from korv.core import host_noise  # noqa: E402
from korv.lab import report as lab_report  # noqa: E402
from korv.lab import results as lab_results  # noqa: E402
from korv.lab import tables as lab_tables  # noqa: E402
from korv.copybench import merge as merge_reports  # noqa: E402
from korv.core import table_cells  # noqa: E402
from korv.core import trial_stats  # noqa: E402

kGiB = 1 << 30


def Entry(name, rate=None, cpu=100.0, real=None, **counters):
    entry = {"name": name, "run_name": name, "run_type": "iteration", "time_unit": "ns",
             "cpu_time": cpu, "real_time": cpu if real is None else real}
    if rate is not None:
        entry["bytes_per_second"] = rate
    entry.update(counters)
    return entry


def Report():
    b = []
    # Three repetitions of memcpy at 4 KiB with one outlier: the median counts.
    for rate in (10, 11, 1000):
        b.append(Entry("memcpy/fixed/bytes:4096/src_offset:0", rate * kGiB))
    b.append(Entry("FastCopy/fixed/bytes:4096/src_offset:0", 8 * kGiB))
    b.append(Entry("unrolled256/fixed/bytes:4096/src_offset:0", 16 * kGiB))
    b.append({"name": "stream256/fixed/bytes:4096/src_offset:0",
              "run_name": "stream256/fixed/bytes:4096/src_offset:0", "run_type": "iteration",
              "error_occurred": True, "error_message": "AVX is not usable here"})
    b.append({"name": "memcpy/fixed/bytes:4096/src_offset:0_median", "run_type": "aggregate",
              "run_name": "memcpy/fixed/bytes:4096/src_offset:0", "aggregate_name": "median",
              "bytes_per_second": 99 * kGiB, "cpu_time": 1, "real_time": 1, "time_unit": "ns"})
    b.append(Entry("threads/memcpy/block:65536/real_time/threads:4", 12 * kGiB, threads=4))
    b.append(Entry("mix/uniform_1_64/memcpy", 2 * kGiB, cpu=40960.0,
                   copies_per_iteration=4096))
    b.append(Entry("program/memcpy/fixed/bytes:32/iterations:1/manual_time", 0.5 * kGiB,
                   copies=1000))
    b.append(Entry("batched/memcpy/fixed/bytes:32", 8 * kGiB, cpu=2048 * 100.0,
                   copies_per_batch=2048))
    b.append(Entry("clock/std_clock", cpu=300.0))
    return {"context": {"date": "today", "host_name": "testhost", "num_cpus": 4,
                        "program_window_seconds": "0.2"}, "benchmarks": b}


def Cells(text, title, first):
    """The cells (figure and interval together) of the row beginning with
    `first` in the table titled `title`."""
    section = text[text.index(title):]
    for line in section.splitlines():
        cells = re.split(r"\s{2,}", line.strip())
        if cells and cells[0] == first:
            return cells
    raise AssertionError(f"no row {first} under {title}")


def Row(text, title, first):
    """The figures of that row, without their intervals."""
    return [cell.split()[0] for cell in Cells(text, title, first)]


class LabTablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "tables.txt")
            lab_report.WriteTables(lab_results.Results(Report()), path)
            with open(path) as f:
                cls.text = f.read()

    def test_best_copy_row_uses_medians_and_fractions_of_the_fastest(self):
        # memcpy's median is 11 GiB/s, not the aggregate's or the outlier's.
        row = Row(self.text, "Best copy: fixed placement, source offset 0", "4KB")
        self.assertEqual(row[1:6], ["16.00", "unrolled256", "0.69", "0.50", "-"])
        self.assertEqual(row[-1], "0.73")  # FastCopy / memcpy = 8 / 11

    def test_skipped_routine_is_named_with_its_reason(self):
        self.assertIn("Skipped stream256: AVX is not usable here", self.text)

    def test_threads_show_total_and_per_thread(self):
        row = Row(self.text, "Threads:", "64KB")
        self.assertEqual(row[1:4], ["4", "12.00", "3.00"])

    def test_mixes_show_rate_and_time_per_copy(self):
        row = Row(self.text, "Size mixes:", "memcpy")
        self.assertEqual(row[1:3], ["2.00", "10.0"])

    def test_program_window_beside_batches_with_the_clock_share(self):
        row = Row(self.text, "The program's window beside batches: fixed", "32B")
        # window 0.5 / batched 8; 100 ns per batched copy, 300 ns per clock reading.
        # Two significant digits below 0.1: a small ratio never prints as 0.00.
        self.assertEqual(row[1:4], ["0.50", "8.00", "0.062"])
        self.assertEqual(row[-2:], ["100.0", "75%"])
        # One trial: the figure without an interval.
        self.assertIn("One std::clock reading costs 300 ns", self.text)


class MergeReportsTest(unittest.TestCase):
    def test_keeps_the_first_host_and_the_last_custom_context_and_all_runs(self):
        first = {"context": {"date": "1", "num_cpus": 1, "thread_buffer_bytes": "1"},
                 "benchmarks": [{"name": "a"}]}
        second = {"context": {"date": "2", "num_cpus": 8, "thread_buffer_bytes": "8"},
                  "benchmarks": [{"name": "b"}, {"name": "c"}]}
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for i, report in enumerate((first, second)):
                paths.append(os.path.join(work, f"{i}.json"))
                with open(paths[-1], "w") as f:
                    json.dump(report, f)
            merged = merge_reports.Merge(paths)
        self.assertEqual(merged["context"],
                         {"date": "1", "num_cpus": 1, "thread_buffer_bytes": "8"})
        self.assertEqual([b["name"] for b in merged["benchmarks"]], ["a", "b", "c"])


def Trials(rng, count, reps, centre=10.0, noise=0.02, shifts=None, apart=None):
    """Synthetic repetitions: `count` trials of `reps` each around centre,
    trial t's level times shifts[t] (a host shift), trial `apart` 25% slower."""
    series = []
    for t in range(count):
        level = centre * (shifts[t] if shifts else 1.0) * (0.75 if t == apart else 1.0)
        series.append([level * rng.gauss(1, noise) for _ in range(reps)])
    return series


def Results(runs):
    """Results of {name: trials of rates in GiB/s}."""
    b = []
    for name, trials in runs.items():
        for t, reps in enumerate(trials):
            b += [Entry(name, rate * kGiB, lab_trial=t) for rate in reps]
    return lab_results.Results({"context": {}, "benchmarks": b})


class FiguresOverTrialsTest(unittest.TestCase):
    def test_a_rate_is_the_geometric_mean_of_trial_medians(self):
        results = Results({"memcpy/fixed/bytes:64/src_offset:0":
                           [[10, 11, 1000], [20, 21, 22], [40, 40, 41], [5, 5, 5], [80, 80, 1]]})
        run = results.grid[("memcpy", "fixed", 64, 0)]
        self.assertEqual(run.trials, 5)
        self.assertAlmostEqual(run.rate / kGiB, (11 * 21 * 40 * 5 * 80) ** 0.2)
        figure = results.RateFigure(run)
        self.assertLess(figure.low, run.rate)
        self.assertGreater(figure.high, run.rate)

    def test_a_ratio_pairs_the_routines_trial_by_trial(self):
        # A host shift of up to 40% that hits both routines of a trial alike
        # widens each rate's interval, not their ratio's.
        rng = random.Random(3)
        shifts = [1.0, 0.6, 1.2, 0.8, 1.0, 0.7, 1.1, 0.9]
        memcpy = Trials(rng, 8, 3, shifts=shifts)
        fast = [[rate * 0.8 * rng.gauss(1, 0.01) for rate in reps] for reps in memcpy]
        results = Results({"memcpy/fixed/bytes:64/src_offset:0": memcpy,
                           "FastCopy/fixed/bytes:64/src_offset:0": fast})
        runs = [results.grid[(r, "fixed", 64, 0)] for r in ("FastCopy", "memcpy")]
        ratio = results.RatioFigure(*runs)
        self.assertLess(ratio.low, 0.8)
        self.assertGreater(ratio.high, 0.8)
        self.assertLess(ratio.high / ratio.low, 1.05)
        rate = results.RateFigure(runs[0])
        self.assertGreater(rate.high / rate.low, 1.3)

    def test_no_interval_below_the_trials_an_interval_needs(self):
        results = Results({"memcpy/fixed/bytes:64/src_offset:0": [[10, 11, 12]] * 4})
        figure = results.RateFigure(results.grid[("memcpy", "fixed", 64, 0)])
        self.assertFalse(figure.HasInterval())
        self.assertIn("4 trials", figure.reason)
        self.assertEqual(table_cells.Cell(figure, 1 / kGiB), "11.00")


class FiguresInTablesTest(unittest.TestCase):
    def test_each_figure_carries_its_interval_and_the_unstable_mark(self):
        rng = random.Random(5)
        results = Results({"memcpy/fixed/bytes:64/src_offset:0": Trials(rng, 8, 3),
                           # One trial 25% slower than the seven others.
                           "FastCopy/fixed/bytes:64/src_offset:0": Trials(rng, 8, 3, centre=8.0,
                                                                          apart=3)})
        self.assertEqual(results.grid[("memcpy", "fixed", 64, 0)].trials, 8)
        text = lab_tables.BestCopyTables(results)
        self.assertIn(trial_stats.kUnstableRule[3:], text)
        self.assertNotIn("more than 10%", text)
        cells = Cells(text, "fixed placement, source offset 0", "64B")
        best, routine, memcpy, fastcopy = cells[1:5]
        self.assertRegex(best, r"^\d+\.\d\d -\d+\+\d+%$")
        self.assertEqual((routine, memcpy), ("memcpy", "1.00 -0+0%"))
        self.assertRegex(fastcopy, r"^0\.\d\d -\d+\+\d+%!$")
        self.assertTrue(cells[-1].endswith("!"))

    def test_the_loop_overhead_line_when_the_librarys_loop_measured_faster(self):
        report = Report()
        report["context"]["library_build_type"] = "debug"
        report["benchmarks"].append(Entry("overhead/library_loop", cpu=0.32, hand_loop_ns=0.46))
        line = lab_tables.LibraryLines(lab_results.Results(report))[0]
        self.assertIn("no slower than the hand-written one", line)
        self.assertNotIn("0.000%", line)

    def test_small_ratios_keep_two_significant_digits(self):
        cases = [(0.0062, "0.0062"), (0.05, "0.050"), (0.099, "0.099"), (0.1, "0.10"),
                 (1.234, "1.23"), (0.00071, "0.00071")]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(table_cells.Number(value), text)


class NoiseReportTest(unittest.TestCase):
    def Context(self, others):
        return {"num_cpus": 16, "cpuid_cache_bytes": "L1:49152 L2:2097152 L3:37486592 L4:0",
                "library_build_type": "release",
                "lab": {"processes": 3, "allowed_processors": [0, 1], "measuring_processor": 0,
                        "seconds": 300,
                        "settings": {"governor": None, "randomize_va_space": 2,
                                     "transparent_hugepages": {"enabled": "always",
                                                               "defrag": "madvise"},
                                     "kernel_caches": [{"level": 3, "type": "Unified",
                                                        "bytes": 36608 << 10}]},
                        "noise": {"loadavg_before": ["0.10", "0.20", "0.30"],
                                  "loadavg_after": ["1.00", "0.50", "0.40"],
                                  "others_share": others, "steal_share": 0.01}}}

    def Text(self, others):
        results = lab_results.Results({"context": self.Context(others), "benchmarks": []})
        return "\n".join(lab_tables.NoiseLines(results))

    def test_reports_what_the_run_could_use_and_what_else_ran(self):
        text = self.Text(0.02)
        for words in ("(its affinity mask): 2 (0-1) of the host's 16", "Trials: 3",
                      "Load average before: 0.10 0.20 0.30; after: 1.00 0.50 0.40",
                      "Other processes took 2.0%", "steal time 1.0%",
                      "Frequency governor: not shown by the kernel",
                      "Transparent huge pages: enabled always, defrag madvise",
                      "L3 unified 36608 KiB", "L3 36608 KiB, L4 none"):
            self.assertIn(words, text)
        self.assertNotIn("busy", text)
        self.assertIn("WARNING: the host was busy: other processes took 8.0%", self.Text(0.08))

    def test_other_processes_share_leaves_out_the_labs_own_time(self):
        def Stat(user, idle, steal):
            return {"stat": host_noise.ParseStat(
                f"cpu  9 9 9 9 9 9 9 9\ncpu0 {user} 0 0 {idle} 0 0 0 {steal}\n"
                f"cpu1 {user} 0 0 {idle} 0 0 0 {steal}\nintr 5\n", {0, 1}), "loadavg": []}
        # 1000 ticks on each of two processors: 600 busy, 100 of them stolen;
        # the lab used 10 s = 1000 ticks of the 1200 busy.
        others, steal = host_noise.OtherShare(Stat(0, 0, 0), Stat(500, 400, 100), [0, 1],
                                              10.0, 100)
        self.assertAlmostEqual(others, 0.1)
        self.assertAlmostEqual(steal, 0.1)


if __name__ == "__main__":
    unittest.main()
