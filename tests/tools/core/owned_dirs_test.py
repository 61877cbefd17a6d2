#!/usr/bin/env python3
"""Directories named after their maker: which of them the next run removes
(those whose maker is gone) and which it leaves (a live maker's, a link, a
file, another user's or pid namespace's, another prefix's).

    owned_dirs_test.py GROUP
"""

import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.dont_write_bytecode = True
from korv.core import owned_dirs  # noqa: E402
from test_group import RunGroup  # noqa: E402

kPrefix = "korv-x-"


class Stale(unittest.TestCase):
    def setUp(self):
        if owned_dirs.ProcessStart(os.getpid()) is None or not owned_dirs.PidNamespace():
            self.skipTest("no /proc here: no maker can be told from a gone one")
        self.base = tempfile.mkdtemp(prefix="owned-dirs-test-")
        self.addCleanup(shutil.rmtree, self.base)
        with open("/proc/sys/kernel/pid_max") as f:
            self.gone = int(f.read()) + 1  # a pid no process can have
        self.namespace = owned_dirs.PidNamespace()

    def Name(self, pid, start, letters, prefix=kPrefix, namespace=None):
        namespace = self.namespace if namespace is None else namespace
        return os.path.join(self.base, f"{prefix}{namespace}-{pid}-{start}-{letters}")

    def Directory(self, path):
        os.mkdir(path)
        os.mkdir(os.path.join(path, "inside"))
        return path

    def test_only_the_directories_of_gone_makers_go(self):
        target = self.Directory(os.path.join(self.base, "target"))
        link = self.Name(self.gone, 5, "linkname")
        os.symlink(target, link)
        file = self.Name(self.gone, 5, "filename")
        open(file, "w").close()
        cases = [  # (what, path, removed)
            ("a maker that is gone", self.Directory(self.Name(self.gone, 5, "gonepid0")), True),
            ("a pid now of a process started at another time",
             self.Directory(self.Name(os.getpid(), 1, "reusedpi")), True),
            ("a maker still running (this process)", owned_dirs.Make(kPrefix, self.base), False),
            ("a link so named", link, False),
            ("a file so named", file, False),
            ("another pid namespace",
             self.Directory(self.Name(self.gone, 5, "othersns", namespace=self.namespace + 1)),
             False),
            ("a prefix not asked for",
             self.Directory(self.Name(self.gone, 5, "otherpre", prefix="korv-y-")), False),
            ("a look-alike of another shape",
             self.Directory(os.path.join(self.base, f"{kPrefix}test-abcdefgh")), False),
        ]
        if os.geteuid() == 0:
            other = self.Directory(self.Name(self.gone, 5, "otheruid"))
            os.chown(other, 65534, 65534)
            cases.append(("another user's", other, False))
        owned_dirs.RemoveStale(self.base, (kPrefix, "korv-z-"))
        for what, path, removed in cases:
            with self.subTest(what):
                self.assertEqual(not os.path.lexists(path), removed, path)
        self.assertEqual(os.listdir(target), ["inside"])

    def test_without_proc_nothing_goes(self):
        path = self.Directory(self.Name(self.gone, 5, "gonepid0"))
        with mock.patch.object(owned_dirs, "ProcessStart", lambda pid: None):
            owned_dirs.RemoveStale(self.base, (kPrefix,))
        self.assertTrue(os.path.isdir(path))

    def test_make_clears_the_stale_ones_of_the_prefixes_asked_for(self):
        stale = [self.Directory(self.Name(self.gone, 5, "gonepid0")),
                 self.Directory(self.Name(self.gone, 5, "gonepid1", prefix="korv-x-check-"))]
        made = owned_dirs.Make(kPrefix, self.base, stale=(kPrefix, "korv-x-check-"))
        self.assertEqual([p for p in stale if os.path.lexists(p)], [])
        self.assertEqual(os.listdir(self.base), [os.path.basename(made)])
        self.assertTrue(os.path.basename(made).startswith(owned_dirs.Mark(kPrefix)))


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
