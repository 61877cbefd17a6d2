"""Runs one group (a TestCase class) of a Python test file for CTest.

Exit status: 0 when the group passed, 1 when a test failed, 2 for a usage
error, and 77 (the tests' SKIP_RETURN_CODE) when every test of the group
skipped, so that CTest lists a group that cannot run here as not run.
"""

import sys
import unittest


def RunGroup(module_name, usage, whole_file_allowed=False):
    """Runs the group named by the one argument; with none, the whole file
    where whole_file_allowed, a usage error otherwise."""
    module = sys.modules[module_name]
    loader = unittest.defaultTestLoader
    if len(sys.argv) == 2:
        suite = loader.loadTestsFromName(sys.argv[1], module)
    elif len(sys.argv) == 1 and whole_file_allowed:
        suite = loader.loadTestsFromModule(module)
    else:
        print(usage, file=sys.stderr)
        return 2
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.testsRun and len(result.skipped) == result.testsRun else 0
