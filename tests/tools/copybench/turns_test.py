#!/usr/bin/env python3
"""A ring of turn_bench processes: the turns go round in the ring's order
and never overlap, each process reports every mix's batches, and a process
that fails breaks the ring for the others instead of leaving them waiting.

    KORV_TURN_BENCH=build/.../turn_bench PYTHONPATH=tools:tests/support turns_test.py GROUP
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from test_group import RunGroup
from korv.copybench import mixes as profile_mixes
from korv.copybench import turns

PROGRAM = os.environ.get("KORV_TURN_BENCH")


class Ring(unittest.TestCase):
    def setUp(self):
        if not PROGRAM:
            self.skipTest("turn_bench is built with the lab only (KORV_TURN_BENCH unset)")
        self.directory = tempfile.mkdtemp(prefix="korv-turns-test-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.mixes = []
        for name, sizes in (("small", [(1, 64, 1)]), ("pages", [(4000, 4100, 1), (16, 16, 1)])):
            self.mixes.append(os.path.join(self.directory, f"{name}.mix"))
            profile_mixes.WriteMix(self.mixes[-1], name, sizes, [(1, 0, 1)])
        self.cpu = min(os.sched_getaffinity(0))

    def Reports(self, outs):
        reports = []
        for out in outs:
            with open(out) as f:
                reports.append(json.load(f))
        return reports

    def test_turns_go_round_in_order_without_overlapping(self):
        count, turnsEach = 3, 6
        environments = [dict(os.environ, KORV_RING_INDEX=str(i)) for i in range(count)]
        results, outs = turns.Run(PROGRAM, environments, self.mixes,
                                  os.path.join(self.directory, "ring"), self.cpu,
                                  turns=turnsEach, passes=2)
        self.assertEqual(len(results), count)
        for result in results:
            self.assertEqual(sorted(result), ["pages", "small"])
            for times in result.values():
                self.assertEqual(len(times), turnsEach)
                self.assertTrue(all(t > 0 for t in times), times)
        # Every turn in ring order: process 0's turn k, 1's, 2's, then 0's k + 1.
        spans = []
        for k in range(turnsEach):
            for report in self.Reports(outs):
                spans.append((report["turn_start_ns"][k], report["turn_end_ns"][k]))
        for (start, end), (nextStart, _) in zip(spans, spans[1:]):
            self.assertLessEqual(start, end)
            self.assertLess(end, nextStart, spans)
        left = os.listdir(os.path.join(self.directory, "ring"))
        self.assertEqual([n for n in left if n.endswith(".log")], [])  # logs of good runs go

    def test_a_failing_process_breaks_the_ring_and_is_named(self):
        # The middle process fails before its first turn; without the ring
        # broken, the one after it would wait for a turn for ever.
        stand_in = os.path.join(self.directory, "stand-in")
        with open(stand_in, "w") as f:
            f.write(f'#!/bin/sh\n[ "$KORV_RING_FAIL" = 1 ] && {{ echo failing >&2; exit 3; }}\n'
                    f'exec {PROGRAM} "$@"\n')
        os.chmod(stand_in, 0o755)
        environments = [dict(os.environ, KORV_RING_FAIL=str(int(i == 1))) for i in range(3)]
        started = time.monotonic()
        with self.assertRaises(turns.RingError) as caught:
            turns.Run(stand_in, environments, self.mixes, os.path.join(self.directory, "ring"),
                      self.cpu, turns=50, passes=2)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual((caught.exception.index, caught.exception.status), (1, 3))
        with open(caught.exception.log) as f:
            self.assertIn("failing", f.read())

    def test_bad_arguments_are_refused(self):
        for arguments in (["--turn_in=0", "--turn_out=1"],            # no mix
                          ["--turn_in=0", f"--mix_file={self.mixes[0]}"],  # no turn_out
                          ["--turn_in=0", "--turn_out=1", "--turns=0", f"--mix_file={self.mixes[0]}"],
                          ["--turn_in=0", "--turn_out=1", "--mix_file=/nonexistent.mix"]):
            with self.subTest(arguments=arguments):
                done = subprocess.run([PROGRAM] + arguments, capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("turn_bench:", done.stderr)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, "usage: turns_test.py GROUP"))
