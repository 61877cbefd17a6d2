#!/usr/bin/env python3
"""Tests of check_loop_placement.py: its rules on made-up loops, and the
whole checker on the fixture object, whose loops lie where their names say.

    check_loop_placement_test.py OBJDUMP FIXTURE_OBJECT
"""

import shutil
import sys
import unittest

import check_loop_placement as checker

# Given on the command line: the objdump to run and the fixture object.
kObjdump, kFixture = (sys.argv[1], sys.argv[2]) if len(sys.argv) == 3 else ("objdump", None)


class PlacementRules(unittest.TestCase):
    def testCases(self):
        # (start, end, start of the closing unit, faults expected)
        cases = [
            (0, 16, 10, []),                       # one line, jump inside a half
            (5, 70, 64, []),                       # 65 bytes need two lines
            (0, 41, 35, []),
            (56, 72, 66, ["touches 2"]),           # 16 bytes across a line
            (16, 32, 26, ["ends on"]),             # jump ends on a boundary
            (48, 64, 58, ["ends on"]),             # ... which a line end also is
            (18, 34, 28, ["crosses"]),             # the fused add crosses
            (20, 34, 32, []),                      # a lone jump after it does not
            (0, 64, 58, ["ends on"]),              # 64 bytes: one line, bad end
            (0, 65, 59, ["crosses"]),              # two lines needed, jump across
            (60, 129, 123, ["touches 3", "crosses"]),  # 69 bytes over three lines
        ]
        for start, end, unit, expected in cases:
            with self.subTest(start=start, end=end):
                faults = checker.PlacementFaults(start, end, unit)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, word in zip(faults, expected):
                    self.assertIn(word, fault)

    def testObjectSectionIsCheckedAtEveryPlaceTheLinkMayPutIt(self):
        loop = checker.Loop("a.o", "f", 0, 24, 18, 16)
        faults = checker.LoopFaults(loop, linked=False)
        self.assertEqual(len(faults), 1)
        self.assertIn("aligned to 16 bytes only", faults[0])
        self.assertIn("48 bytes further on: 24-byte loop touches 2", faults[0])
        self.assertEqual(checker.LoopFaults(loop, linked=True), [])
        pinned = loop._replace(section_alignment=64)
        self.assertEqual(checker.LoopFaults(pinned, linked=False), [])


class FixtureObject(unittest.TestCase):
    def Check(self, function, **options):
        text = checker.RunObjdump(kObjdump, kFixture)
        return checker.CheckText(text, "^" + function + "$", **options)

    def testWellPlacedLoopPasses(self):
        faults, loops, _ = self.Check("FixtureWellPlacedLoop", expectLoops=1, noSaves=True,
                                      branches=True)
        self.assertEqual(faults, [])
        self.assertEqual(len(loops), 1)

    def testEachMisplacedLoopIsNamedWithItsAddressAndFault(self):
        cases = [
            ("FixtureLineCrossingLoop", "loop at 0x78..0x88: 16-byte loop touches 2"),
            ("FixtureJumpEndingOnBoundaryLoop", "loop at 0xd0..0xe0: closing jump ends on"),
            ("FixtureFusedPairCrossingLoop", "loop at 0x112..0x122: closing jump crosses"),
            ("FixtureUnpinnedLoop", "section aligned to 16 bytes"),
        ]
        for function, expected in cases:
            with self.subTest(function=function):
                faults, loops, _ = self.Check(function)
                self.assertEqual(len(loops), 1)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(function, faults[0])
                self.assertIn(expected, faults[0])

    def testLoopCountAndSavesAreChecked(self):
        faults, _, _ = self.Check("FixtureWellPlacedLoop", expectLoops=53)
        self.assertEqual(faults, ["found 1 copy loops, expected 53"])
        faults, _, _ = self.Check("FixtureSavingRoutine", noSaves=True)
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("FixtureSavingRoutine at 0x140: push", faults[0])
        self.assertIn("call", faults[1])
        faults, _, _ = self.Check("FixtureSavingRoutine")
        self.assertEqual(faults, [])

    def testEachMisplacedBranchIsNamedWithItsAddressAndFault(self):
        cases = [
            ("FixturePlainJump", "jmp 21 at 0x1f..0x21: crosses"),
            ("FixtureFusedPair", "test %rdx,%rdx; je 62 at 0x5d..0x62: crosses"),
            ("FixtureRipComparePair", "jb a3 at 0x9a..0xa3: crosses"),
            ("FixtureReturnOnBoundary", "ret at 0x11f..0x120: ends on"),
            ("FixtureSplitPair", "at 0x146: padding between cmp %rax,%rcx and its jb"),
        ]
        for function, expected in cases:
            with self.subTest(function=function):
                faults, loops, branches = self.Check(function, branches=True)
                self.assertEqual(loops, [])
                self.assertTrue(branches)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(function, faults[0])
                self.assertIn(expected, faults[0])
                # Only the loops are checked without --branches.
                self.assertEqual(self.Check(function)[0], [])

    def testBranchesPlacedRightPass(self):
        # The immediate-and-memory compare does not fuse, so its jump is
        # judged alone; the well-placed loop's closing jump is the loop's.
        for function in ("FixtureImmediateCompare", "FixtureWellPlacedLoop"):
            with self.subTest(function=function):
                faults, _, branches = self.Check(function, branches=True)
                self.assertEqual(faults, [])
                self.assertGreaterEqual(len(branches), 2)

    def testOutOfLineBlockJumpingBackIsNoLoop(self):
        faults, loops, branches = self.Check("FixtureOutOfLineBlock", branches=True)
        self.assertEqual(faults, [])
        self.assertEqual(loops, [])
        self.assertEqual(len(branches), 4)

    def testCommandLineExitStatus(self):
        self.assertEqual(checker.main(["--objdump", kObjdump, "--functions",
                                       "^FixtureWellPlacedLoop$", kFixture]), 0)
        self.assertEqual(checker.main(["--objdump", kObjdump, "--functions", "^Fixture",
                                       kFixture]), 1)
        self.assertEqual(checker.main(["--objdump", kObjdump, "--functions",
                                       "^FixtureReturnOnBoundary$", kFixture]), 0)
        self.assertEqual(checker.main(["--objdump", kObjdump, "--branches", "--functions",
                                       "^FixtureReturnOnBoundary$", kFixture]), 1)
        self.assertEqual(checker.main(["--objdump", "no-such-objdump", kFixture]),
                         checker.kSkipStatus)


if __name__ == "__main__":
    if kFixture is None:
        sys.exit(__doc__)
    if shutil.which(kObjdump) is None:
        print(f"skipped: {kObjdump} not found (it comes with binutils)")
        sys.exit(checker.kSkipStatus)
    unittest.main(argv=sys.argv[:1])
