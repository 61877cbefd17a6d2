"""Tests of scripts/compare, run on results files written by the program's own
writer (results_sample) and on faulty copies of them.

Usage: compare_test.py GROUP   (a test class name; exits 77 when every case
of the group was skipped)
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True
from korv.core.gnuplot import Quote as gnuplot_string  # noqa: E402
from test_group import RunGroup  # noqa: E402

COMPARE = os.environ.get("KORV_COMPARE") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "compare")
SAMPLE = os.environ.get("KORV_RESULTS_SAMPLE", "")

LABELS = ("32B 64B 128B 256B 512B 1KB 2KB 4KB 8KB 16KB 32KB 64KB 128KB 256KB 512KB "
          "1MB 2MB 4MB 8MB 16MB").split()
FIRST_ROW_LINE = 13
GNUPLOT = shutil.which("gnuplot")
MISSING_GNUPLOT = "/nonexistent/gnuplot"


def sample(read="fixed", write="fixed", memcpy=1, fastcopy=1, processor=None):
    """A results file as the program writes it: row k shows memcpy
    160 (k+1) memcpy MB/s and FastCopy 240 (k+1) fastcopy MB/s."""
    arguments = [SAMPLE, read, write, str(memcpy), str(fastcopy)]
    if processor is not None:
        arguments.append(processor)
    return subprocess.run(arguments, check=True, stdout=subprocess.PIPE).stdout


def row_line(label):
    return FIRST_ROW_LINE + LABELS.index(label)


def edit_row(data, label, edit):
    """data with edit applied to the whitespace-split fields of one row."""
    lines = data.split(b"\n")
    index = row_line(label) - 1
    fields = lines[index].split()
    assert fields[0] == label.encode(), lines[index]
    lines[index] = b"    ".join(edit(fields))
    return b"\n".join(lines)


def set_field(column, text):
    def edit(fields):
        fields[column] = text
        return fields
    return edit


def first_lines(data, count):
    return b"".join(data.splitlines(keepends=True)[:count])


def snapshot(directory):
    """Every file under directory with its bytes."""
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, directory)] = file.read()
    return files


def png_size(path):
    with open(path, "rb") as file:
        head = file.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


kLabNames = ([f"{r}/{w}/bytes:{s}/src_offset:{o}" for r in ("memcpy", "FastCopy", "rep_movsb")
              for w in ("fixed", "cyclic") for s in (32, 4096, 1 << 20) for o in (0, 1)]
             + [f"mix/{m}/{r}" for m in ("uniform_1_64", "uniform_1_256")
                for r in ("memcpy", "FastCopy")]
             + [f"threads/{r}/block:65536/real_time/threads:{t}" for r in ("memcpy", "FastCopy")
                for t in (1, 2)]
             + [f"batched/{r}/fixed/bytes:32" for r in ("memcpy", "FastCopy")])


def lab_entries(rng, trial, level, slower=None, factor=1.0, repetitions=3, bimodal=None,
                **tags):
    """One trial's repetitions of every point: rates with 2% noise between
    repetitions, times level (the trial's layout and the host's state). The
    rates of routine `slower` are multiplied by factor; at the point named
    `bimodal` every other trial runs 25% slower."""
    benchmarks = []
    for name in kLabNames:
        base = 10e9 * (1 + zlib.crc32(name.encode()) % 100 / 100)
        if slower is not None and f"/{slower}/" in f"/{name}/":
            base *= factor
        if name == bimodal and trial % 2:
            base *= 0.75
        for _ in range(repetitions):
            benchmarks.append({"name": name, "run_name": name, "run_type": "iteration",
                               "time_unit": "ns", "cpu_time": 100.0, "real_time": 100.0,
                               "bytes_per_second": base * level * rng.gauss(1.0, 0.02),
                               "copies_per_iteration": 4096, "copies_per_batch": 2048,
                               "lab_trial": trial, "lab_process": trial, **tags})
    return benchmarks


def lab_json(seed, benchmarks, lab=None):
    context = {"date": "2026-01-01", "host_name": f"host{seed}", "num_cpus": 2}
    if lab is not None:
        context["lab"] = lab
    return json.dumps({"context": context, "benchmarks": benchmarks}).encode()


def lab_report(seed, slower=None, factor=1.0, processes=10, shift=None, **more):
    """A copy lab copy.json of one side measured on its own: 1% between its
    trials; shift(trial) scales a trial (the host's state)."""
    rng = random.Random(seed)
    benchmarks = []
    for trial in range(processes):
        level = rng.gauss(1.0, 0.01) * (shift(trial) if shift else 1.0)
        benchmarks += lab_entries(rng, trial, level, slower, factor, **more)
    return lab_json(seed, benchmarks)


def interleaved_run(seed, trials=8, slower=None, factor=1.0, shift=None):
    """Sides A and B of one interleaved run (their copy.json): both sides of
    a trial share its level, side B's `slower` routine scaled by factor."""
    rng = random.Random(seed)
    sides = {"A": [], "B": []}
    for trial in range(trials):
        level = rng.gauss(1.0, 0.01) * (shift(trial) if shift else 1.0)
        for position, side in enumerate(rng.sample("AB", 2)):
            sides[side] += lab_entries(rng, trial, level, *((slower, factor) if side == "B" else ()),
                                       lab_side=side,
                                       lab_position=("first", "second")[position])
    return [lab_json(seed, sides[side], {"run": f"run{seed}", "side": side, "trials": trials})
            for side in "AB"]


class ScratchCase(unittest.TestCase):
    def setUp(self):
        if not SAMPLE:
            self.fail("KORV_RESULTS_SAMPLE must name the results_sample program")
        self.scratch = tempfile.mkdtemp(prefix="compare-test-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def compare(self, *arguments, gnuplot=MISSING_GNUPLOT):
        environment = dict(os.environ, GNUPLOT=gnuplot, LC_ALL="C.UTF-8")
        return subprocess.run([COMPARE, *arguments], cwd=self.scratch, env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


class ReadsResultsFiles(ScratchCase):
    def test_accepts_what_the_program_writes(self):
        good = sample()
        odd_name = "A 'quoted' \"name\" \\ with `ticks` @x_{y}^z & more"
        cases = [
            # name, file bytes, processor, memcpy at 32B and FastCopy at 16MB
            ("plain.txt", good, None, 160, 4800),
            ("crlf.txt", good.replace(b"\n", b"\r\n"), None, 160, 4800),
            ("run one.txt", good, None, 160, 4800),
            ("odd processor.txt", sample(processor=odd_name), odd_name, 160, 4800),
            ("no processor name.txt", sample(processor=""), "unnamed processor", 160, 4800),
            # Rates of 100000 MB/s and more push the rest of their row right.
            ("wide rates.txt", sample(memcpy=1000, fastcopy=1000), None, 160000, 4800000),
            # A file an earlier version wrote: its credit line names that version.
            ("older version.txt", re.sub(rb"Korvastelino v[0-9.]+ - ", b"Korvastelino v2.7 - ",
                                         good, count=1), None, 160, 4800),
        ]
        for name, data, processor, first_memcpy, last_fastcopy in cases:
            with self.subTest(name):
                path = self.put(name, data)
                out = self.path("out " + name)
                done = self.compare("--out", out, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(out, "compare.txt"), "rb") as table:
                    rows = [line.split() for line in table.read().decode().splitlines()]
                rows = [r for r in rows if r and r[0] in LABELS]
                self.assertEqual([r[0] for r in rows], LABELS)
                self.assertEqual((rows[0][1], rows[-1][2]), (str(first_memcpy), str(last_fastcopy)))
                head = f"run 1: {path} - {processor or ''}"
                self.assertIn(head.encode(), done.stdout)

    def test_refuses_anything_else_naming_file_and_line(self):
        good = sample()
        row_1kb = good.split(b"\n")[row_line("1KB") - 1]
        cut_in_row = good.index(row_1kb) + len(row_1kb) // 2
        cases = [
            # name, file bytes (None: no such file), line, words of the message
            ("missing", None, 1, "readable results file"),
            ("empty", b"", 1, "empty file"),
            ("cut in a row", good[:cut_in_row], row_line("1KB"), "8 columns"),
            ("cut after a row", first_lines(good, row_line("8KB")), row_line("16KB"),
             "row for 16KB, found the end of the file"),
            ("cut before the note", first_lines(good, row_line("16MB") + 2), 35,
             "Results are in MB/s"),
            ("no final line end", good[:-1], 35, "line end"),
            ("foreign", b"set terminal png\nplot 'x.txt' using 2\n", 1, "rule of 47 hyphens"),
            ("no version", re.sub(rb"Korvastelino v[0-9.]+ - ", b"Korvastelino - ", good,
                                  count=1), 2, "the credit line beginning"),
            ("other program", good.replace(b"Korvastelino v", b"Korvastelinx v", 1), 2,
             "the credit line beginning"),
            ("non-number", edit_row(good, "64B", set_field(1, b"12x4")), row_line("64B"),
             "whole number of MB/s in the memcpy column, found '12x4'"),
            ("not-a-number measured",
             edit_row(good, "2MB", set_field(7, b"-nan")), row_line("2MB"),
             "whole number of MB/s in the FastCopy column"),
            ("missing column", edit_row(good, "1KB", lambda f: f[:7]), row_line("1KB"),
             "8 columns (MemBlock, memcpy, MMX, MMX(NTS), SSE, AVX, AMD, FastCopy), found 7"),
            ("wrong size label", edit_row(good, "64B", set_field(0, b"65B")), row_line("64B"),
             "size label 64B"),
            ("missing size label", edit_row(good, "16MB", lambda f: f[1:]), row_line("16MB"),
             "size label 16MB"),
            ("rows swapped", edit_row(edit_row(good, "4KB", set_field(0, b"8KB")), "8KB",
                                      set_field(0, b"4KB")), row_line("4KB"), "size label 4KB"),
            ("crlf, wrong label", edit_row(good, "64B", set_field(0, b"65B")).replace(
                b"\n", b"\r\n"), row_line("64B"), "size label 64B"),
        ]
        good_path = self.put("good.txt", good)
        for name, data, line, words in cases:
            with self.subTest(name):
                path = self.path(name + ".txt")
                if data is not None:
                    self.put(name + ".txt", data)
                out = self.path("out " + name)
                done = self.compare("--out", out, good_path, path)
                self.assertEqual(done.returncode, 1)
                message = done.stderr.decode()
                self.assertEqual(message.count("\n"), 1, message)
                self.assertTrue(message.startswith(f"{path}:{line}: expected "), message)
                self.assertIn(words, message)
                self.assertEqual(done.stdout, b"")
                self.assertFalse(os.path.exists(out))


class UsageErrors(ScratchCase):
    def test_wrong_command_lines_get_the_usage_line(self):
        good = self.put("good.txt", sample())
        cases = [
            ("no file", []),
            ("nine files", [good] * 9),
            ("unknown option", ["--output", "x", good]),
            ("--out without a directory", [good, "--out"]),
            ("empty --out", ["--out=", good]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                done = self.compare(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage: scripts/compare [--out DIR] RESULTS.txt", done.stderr)
                self.assertEqual(os.listdir(self.scratch), ["good.txt"])

    def test_eight_files_and_a_name_after_double_dash_are_taken(self):
        good = self.put("good.txt", sample())
        dashed = self.put("-dashed.txt", sample())
        done = self.compare("--out", "eight", *(["good.txt"] * 7), "--", "-dashed.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"run 8: -dashed.txt - ", done.stdout)
        self.assertTrue(os.path.exists(dashed))


class FailureLeavesDirectory(ScratchCase):
    def setUp(self):
        super().setUp()
        self.good = self.put("good.txt", sample())
        self.out = self.path("out")
        os.mkdir(self.out)
        for name, data in (("compare.png", b"\x89PNG\r\n\x1a\nearlier chart"),
                           ("compare.txt", b"earlier table\n"), ("notes", b"mine\n")):
            with open(os.path.join(self.out, name), "wb") as file:
                file.write(data)
        self.before = snapshot(self.out)

    def fake_gnuplot(self, body):
        path = self.put("fake-gnuplot", b"#!/bin/sh\n" + body + b"\n")
        os.chmod(path, 0o755)
        return path

    def test_a_bad_results_file(self):
        truncated = self.put("truncated.txt", first_lines(sample(), 20))
        done = self.compare("--out", self.out, self.good, truncated, gnuplot=GNUPLOT or "gnuplot")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"truncated.txt:21: expected", done.stderr)
        self.assertEqual(snapshot(self.out), self.before)

    def test_gnuplot_that_fails_or_writes_no_image(self):
        cases = [
            ("fails after half an image",
             b"cat >/dev/null; printf '\\211PNG\\r\\n' > compare.png; exit 1", "status 1"),
            ("writes no image", b"cat >/dev/null; exit 0", "without writing a PNG"),
            ("writes no PNG", b"cat >/dev/null; echo text > compare.png", "without writing a PNG"),
        ]
        for name, body, words in cases:
            with self.subTest(name):
                done = self.compare("--out", self.out, self.good, self.good,
                                    gnuplot=self.fake_gnuplot(body))
                self.assertEqual(done.returncode, 1)
                self.assertIn(words, done.stderr.decode())
                self.assertEqual(done.stdout, b"")
                self.assertEqual(snapshot(self.out), self.before)

    def test_a_directory_that_did_not_exist_is_not_left_behind(self):
        gnuplot = self.fake_gnuplot(b"cat >/dev/null; exit 3")
        before = sorted(os.listdir(self.scratch))
        done = self.compare("--out", self.path("new/deeper"), self.good, gnuplot=gnuplot)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.scratch)), before)


class Table(ScratchCase):
    def test_rates_and_ratios_per_size(self):
        first = self.put("first.txt", sample("fixed", "fixed", 1, 1))
        second = self.put("second run.txt", sample("buffer", "fixed", 2, 3))
        done = self.compare("--out", "out", first, second)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out/compare.txt"), "rb") as file:
            table = file.read()
        self.assertTrue(done.stdout.startswith(table))
        self.assertIn(f"run 2: {second} - ".encode(), table)
        self.assertIn(b"buffer read, fixed write", table)
        rows = [line.split() for line in table.decode().splitlines()]
        rows = [r for r in rows if r and r[0] in LABELS]
        self.assertEqual(len(rows), 20)
        for k, row in enumerate(rows):
            n = k + 1
            # run 1: memcpy, FastCopy, Fast/mem; run 2 likewise; run 2 / run 1.
            self.assertEqual(row, [LABELS[k], str(160 * n), str(240 * n), "1.50",
                                   str(320 * n), str(720 * n), "2.25", "2.00", "3.00"])

    def test_without_gnuplot_the_table_is_written_and_the_reason_given(self):
        good = self.put("good.txt", sample())
        done = self.compare(good)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"no chart: the gnuplot program '/nonexistent/gnuplot'", done.stdout)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["compare.txt", "good.txt"])


class Chart(ScratchCase):
    def setUp(self):
        if GNUPLOT is None:
            self.skipTest("gnuplot is not installed")
        super().setUp()

    def test_gnuplot_reads_labels_back_unchanged(self):
        texts = ["plain", "it's", "a \"b\" \\n c", "`touch pwned`", "@macro", "'''x''",
                 "x_{1}^2 & ~y", "''"]
        script = "".join(f"print {gnuplot_string(text)}\n" for text in texts)
        done = subprocess.run([GNUPLOT], input=script.encode(), cwd=self.scratch,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.stderr.decode().splitlines(), texts)
        self.assertEqual(os.listdir(self.scratch), [])
        self.assertEqual(gnuplot_string("line\nend"), "'line?end'")

    def test_renders_two_runs(self):
        first = self.put("fixed run.txt", sample("fixed", "fixed", 1, 1))
        second = self.put("it's `touch pwned` @x_{y}.txt",
                          sample("buffer", "buffer", 2, 3, processor='CPU "9" \\ 5.0GHz'))
        done = self.compare("--out", "out", first, second, gnuplot=GNUPLOT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["compare.png", "compare.txt"])
        self.assertEqual(png_size(self.path("out/compare.png")), (1000, 520 + 19 * 4))
        self.assertFalse(os.path.exists(self.path("pwned")))
        self.assertFalse(os.path.exists(self.path("out/pwned")))
        self.assertIn(b"wrote out/compare.txt and out/compare.png", done.stdout)


kVerdictWords = ("faster", "slower", "same", "cannot tell", "no verdict")


def verdicts(table):
    """{(group, routine, placement, size, offset, mix, threads): verdict} of compare.txt."""
    found = {}
    for line in table.decode().splitlines():
        for word in kVerdictWords:
            cells = line[:-len(word)].split() if line.endswith(" " + word) else []
            if len(cells) == 11:
                found[tuple(cells[:7])] = word
    return found


class LabRuns(ScratchCase):
    def lab_compare(self, first, second, *more):
        a, b = self.put("a.json", first), self.put("b.json", second)
        done = self.compare("--out", "out", *more, a, b)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out/compare.txt"), "rb") as file:
            table = file.read()
        self.assertTrue(done.stdout.startswith(table))
        self.assertRegex(done.stdout, rb"compare: read .*copy lab run")
        return verdicts(table), table

    def test_runs_of_the_same_code_read_same_everywhere(self):
        found, table = self.lab_compare(lab_report(1), lab_report(2))
        self.assertEqual(len(found), 36 + 4 + 4 + 2)
        self.assertEqual(set(found.values()), {"same"})
        self.assertIn(b" Verdicts: same: 46, cannot tell: 0, no verdict: 0\n", table)

    def test_runs_measured_apart_give_no_faster_or_slower(self):
        # A slower routine, or a host shift of 30% in half the trials of one
        # run: between runs measured apart neither can be told from the
        # other, so both read `cannot tell`, and the console points to --against.
        half = lambda trial: 0.7 if trial % 2 else 1.0
        cases = [("FastCopy x0.8", lab_report(2, "FastCopy", 0.8), "FastCopy"),
                 ("FastCopy x1.25", lab_report(2, "FastCopy", 1.25), "FastCopy"),
                 ("host shift", lab_report(2, shift=half), None)]
        for name, second, routine in cases:
            with self.subTest(name):
                found, table = self.lab_compare(lab_report(1), second)
                moved = {point for point, v in found.items() if v != "same"}
                self.assertEqual(moved, {p for p in found if routine in (None, p[1])})
                self.assertEqual({found[p] for p in moved}, {"cannot tell"})
                self.assertIn(b"not\n controlled", table)
                done = self.compare("--out", "out", self.path("a.json"), self.path("b.json"))
                self.assertIn(b"scripts/bench --against REV", done.stdout)

    def test_the_two_sides_of_one_run_are_paired_trial_by_trial(self):
        # Each case: sides A and B of one interleaved run, and the verdict
        # expected on FastCopy's points and on the others'.
        half = lambda trial: 0.7 if trial % 2 else 1.0
        # FastCopy 5% slower over 8 trials of 2% noise: its interval reaches
        # across 0.95, so it cannot tell (same only when shown); with a band
        # of 1% the identical sides' intervals reach across 0.99 and 1.01.
        cases = [("identical sides", interleaved_run(3), "same", "same", ()),
                 ("FastCopy 10% slower", interleaved_run(3, 8, "FastCopy", 0.9), "slower", "same",
                  ()),
                 ("FastCopy 25% faster", interleaved_run(3, 8, "FastCopy", 1.25), "faster",
                  "same", ()),
                 ("across the band's edge", interleaved_run(3, 8, "FastCopy", 0.95),
                  "cannot tell", "same", ()),
                 ("a band of 1%", interleaved_run(3, 8, "FastCopy", 0.9), "slower",
                  "cannot tell", ("--band", "1")),
                 ("host shift on both sides", interleaved_run(3, shift=half), "same", "same", ()),
                 ("4 trials", interleaved_run(3, 4, "FastCopy", 0.8), "no verdict", "no verdict",
                  ())]
        for name, (a, b), fastcopy, others, options in cases:
            with self.subTest(name):
                found, table = self.lab_compare(a, b, *options)
                self.assertEqual(len(found), 46)
                self.assertIn(b"comparison of the two sides of one interleaved run", table)
                for point, verdict in found.items():
                    self.assertEqual(verdict, fastcopy if point[1] == "FastCopy" else others,
                                     point)
                if fastcopy == "no verdict":
                    self.assertIn(b"No verdict on 46 points: 4 trials, fewer than the 5 an "
                                  b"interval needs", table)
        # The same two files read as runs measured apart when they do not
        # name one run; given the wrong way round, they are swapped and said so.
        a, b = interleaved_run(3, 8, "FastCopy", 0.9, shift=half)
        foreign = json.loads(b)
        foreign["context"]["lab"]["run"] = "another"
        with self.subTest("another run"):
            found, table = self.lab_compare(a, json.dumps(foreign).encode())
            self.assertIn(b"measured apart", table)
            self.assertEqual(set(found.values()), {"cannot tell"})
        with self.subTest("B before A"):
            found, table = self.lab_compare(b, a)
            self.assertIn(b"comparison of the two sides of one interleaved run", table)
            self.assertEqual({found[p] for p in found if p[1] == "FastCopy"}, {"slower"})
            self.assertIn(b" run 1: " + self.path("b.json").encode() + b" ", table)
            done = self.compare("--out", "out", self.path("a.json"), self.path("b.json"))
            self.assertIn(f"compare: '{self.path('a.json')}' is side B and "
                          f"'{self.path('b.json')}' side A of that run: swapped them".encode(),
                          done.stdout)
            self.assertNotIn(b"--against", done.stdout)

    def test_directories_and_points_in_one_run_only(self):
        os.mkdir(self.path("one"))
        os.mkdir(self.path("two"))
        self.put("one/copy.json", lab_report(1))
        second = json.loads(lab_report(2))
        second["benchmarks"] = [e for e in second["benchmarks"] if "threads" not in e["name"]]
        self.put("two/copy.json", json.dumps(second).encode())
        done = self.compare("--out", "out", "one", "two")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"4 points measured in only one of the runs", done.stdout)
        self.assertEqual(len(verdicts(done.stdout)), 42)

    def test_bad_lab_input_is_named_and_nothing_written(self):
        good = lab_report(1)
        mixes = json.loads(good)
        mixes["benchmarks"] = [e for e in mixes["benchmarks"] if e["name"].startswith("mix/")]
        threads = json.loads(good)
        threads["benchmarks"] = [e for e in threads["benchmarks"] if "threads" in e["name"]]

        def edited(edit):
            report = json.loads(good)
            edit(report)
            return json.dumps(report).encode()

        def entry(field, value):
            return lambda r: r["benchmarks"][5].update({field: value})

        cases = [
            # name, second file's bytes, words on stderr
            ("foreign JSON", b'{"name": "x", "benchmarks": 3}\n', "found other JSON"),
            ("no copy_bench runs", b'{"context": {}, "benchmarks": [{"name": "BM_x"}]}',
             "copy_bench benchmarks"),
            ("truncated", good[:len(good) // 2], "found the end of the file"),
            ("no point in common", json.dumps(threads).encode(), "no point in common"),
            # Hostile input: the place in the file and the reason.
            ("name null", edited(entry("name", None)),
             "benchmarks[5].name: expected a string, found null"),
            ("lab a string", edited(lambda r: r["context"].update(lab="A")),
             "context.lab: expected an object, found the string 'A'"),
            ("rate a string", edited(entry("bytes_per_second", "fast")),
             "benchmarks[5].bytes_per_second: expected a finite number from 0 up, "
             "found the string 'fast'"),
            ("rate not a number", good.replace(b'"bytes_per_second": ', b'"bytes_per_second": NaN, '
                                               b'"x": ', 1),
             "benchmarks[0].bytes_per_second: expected a finite number"),
            ("trial a string", edited(entry("lab_trial", "1")),
             "benchmarks[5].lab_trial: expected a trial number"),
            ("unknown time unit", edited(entry("time_unit", "parsec")),
             "benchmarks[5].time_unit: expected one of ns, us, ms, s"),
            ("name cut short", edited(lambda r: [e.update(name="threads", run_name="threads")
                                                  for e in r["benchmarks"][:1]]),
             "benchmarks[0].run_name: expected a copy_bench benchmark name, found 'threads'"),
            ("nested 100,000 deep", b'{"context": {}, "benchmarks": ' + b"[" * 100000
             + b"]" * 100000 + b"}", "nested too deeply"),
        ]
        first = self.put("mixes.json", json.dumps(mixes).encode())
        for name, data, words in cases:
            with self.subTest(name):
                second = self.put(name + ".json", data)
                done = self.compare("--out", "out", first, second)
                self.assertEqual(done.returncode, 1)
                self.assertIn(words, done.stderr.decode())
                self.assertNotIn(b"Traceback", done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertFalse(os.path.exists(self.path("out")))
        results = self.put("results.txt", sample())
        cases = [("three lab runs", [first, first, first], 2),
                 ("lab and program results", [first, results], 1)]
        for name, arguments, status in cases:
            with self.subTest(name):
                done = self.compare("--out", "out", *arguments)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_same_input_twice_is_warned_about_and_still_compared(self):
        lab = self.put("lab.json", lab_report(1))
        twin = self.put("twin.json", lab_report(1))
        # One sample for both: the date stamp may differ between two.
        data = sample()
        results = self.put("results.txt", data)
        results_twin = self.put("results twin.txt", data)
        other = self.put("other.txt", sample(memcpy=2))
        cases = [
            ("same lab path", [lab, lab], "are the same file"),
            ("lab directory and its copy.json", ["labdir", "labdir/copy.json"], "same file"),
            ("identical lab bytes", [lab, twin], "hold identical bytes"),
            ("same results path", [results, other, results], "are the same file"),
            ("identical results bytes", [results, results_twin], "hold identical bytes"),
            ("different files", [results, other], None),
        ]
        os.mkdir(self.path("labdir"))
        shutil.copy(lab, self.path("labdir/copy.json"))
        for name, arguments, words in cases:
            with self.subTest(name):
                done = self.compare("--out", "out", *arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                if words is None:
                    self.assertEqual(done.stderr, b"")
                else:
                    self.assertIn(words, done.stderr.decode())
                    self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)

    def test_renders_the_ratios(self):
        if GNUPLOT is None:
            self.skipTest("gnuplot is not installed")
        a, b = self.put("a.json", lab_report(1)), self.put("b.json", lab_report(2, "FastCopy", 0.6))
        done = self.compare("--out", "out", a, b, gnuplot=GNUPLOT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(png_size(self.path("out/compare.png")), (1600, 700))


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
