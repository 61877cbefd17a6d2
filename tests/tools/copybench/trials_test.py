#!/usr/bin/env python3
"""One trial process of copy_bench: its environment padding, its pinning,
and its exit status and console, on a stand-in (a shell).

    PYTHONPATH=tools trials_test.py
"""

import os
import tempfile
import unittest

from korv.copybench import trials


class Trial(unittest.TestCase):
    def test_padding_replaces_any_in_the_base_and_adds_nothing_else(self):
        cases = [({}, 0), ({"A": "1", trials.kPaddingVariable: "xxxx"}, 7),
                 ({"A": "1"}, trials.kLargestPadding)]
        for base, padding in cases:
            environment = trials.Environment(padding, base)
            self.assertEqual(environment[trials.kPaddingVariable], "x" * padding, base)
            self.assertEqual(set(environment), set(base) | {trials.kPaddingVariable}, base)
        self.assertEqual(cases[1][0][trials.kPaddingVariable], "xxxx")  # the base untouched

    def test_pinned_to_the_processors_given_or_not_at_all(self):
        self.assertEqual(trials.Command("cb", ["--f"], [3]), ["taskset", "-c", "3", "cb", "--f"])
        self.assertEqual(trials.Command("cb", ["--f"], [0, 2]), ["taskset", "-c", "0,2", "cb", "--f"])
        self.assertEqual(trials.Command("cb", ["--f"]), ["cb", "--f"])

    def test_the_exit_status_and_both_streams_reach_the_caller_and_the_log(self):
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "log")
            command = ["sh", "-c", 'echo out; echo err >&2; printf %s "$KORV_LAB_PADDING" | wc -c; '
                                   "read line && echo read; exit 3"]
            status, _, seconds = trials.Run(command, trials.Environment(5, {"PATH": os.defpath}), log)
            with open(log) as f:
                self.assertEqual(f.read().split(), ["out", "err", "5"])  # nothing on its input
            self.assertEqual(status, 3)
            self.assertGreaterEqual(seconds, 0)


if __name__ == "__main__":
    unittest.main()
