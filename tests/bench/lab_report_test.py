#!/usr/bin/env python3
"""The copy lab's tables from a small hand-made copy_bench report: medians of
repetitions, the best routine and the fractions of it, per-thread rates, time
per mixed copy, the program's window beside batches, skipped routines, and
the merge of several reports.

    lab_report_test.py BENCH_DIR
"""

import json
import os
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")

import lab_results  # noqa: E402
import lab_tables  # noqa: E402
import merge_reports  # noqa: E402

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
            lab_tables.Write(lab_results.Results(Report()), path)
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


if __name__ == "__main__":
    unittest.main()
