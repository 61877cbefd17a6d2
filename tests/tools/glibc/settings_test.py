"""Tests of tools/korv/glibc/settings.py: the loader's listings read from
fixtures, the rules by which the C library ignores a setting, the host's
own loader refusing what it ignores, the routine a setting runs, and the
programs no setting can reach.

Usage: glibc_settings_test.py GROUP   (a test class name; exits 77 when
every case of the group was skipped)

Environment: KORV_LIBC_COPY_PROBE, bench/'s libc_copy_probe (the cases
that need it skip without it).
"""

import os
import shutil
import stat
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
from test_group import RunGroup  # noqa: E402
from korv.core import elf_file  # noqa: E402
from korv.glibc import settings as gs  # noqa: E402

PROBE = os.environ.get("KORV_LIBC_COPY_PROBE", "")
R, N, H = gs.kRepMovsbThreshold, gs.kNonTemporalThreshold, gs.kHwcaps

kTunablesText = """\
glibc.rtld.nns: 0x4 (min: 0x1, max: 0x10)
glibc.cpu.x86_rep_movsb_threshold: 0x840 (min: 0x100, max: 0xffffffffffffffff)
glibc.cpu.x86_non_temporal_threshold: 0xb400000 (min: 0x4040, max: 0xfffffffffffffff)
glibc.cpu.hwcaps:
glibc.malloc.check: 0 (min: 0, max: 3)
glibc.cpu.x86_shstk:
"""


class Listings(unittest.TestCase):
    def test_tunables_with_and_without_ranges(self):
        tunables = gs.ParseTunables(kTunablesText)
        self.assertEqual(len(tunables), 6)
        rep = tunables[R]
        self.assertEqual((rep.value, rep.minimum, rep.maximum), (0x840, 0x100, 2 ** 64 - 1))
        self.assertEqual(tunables["glibc.malloc.check"].maximum, 3)
        self.assertEqual((tunables[H].value, tunables[H].minimum), ("", None))
        self.assertIn("glibc.cpu.x86_shstk", tunables)

    def test_version_diagnostics_and_probe_lines(self):
        self.assertEqual(gs.ParseVersion(
            "ld.so (Debian GLIBC 2.36-9+deb12u14) stable release version 2.36.\nCopyright"),
            ("2.36", "Debian GLIBC 2.36-9+deb12u14"))
        self.assertEqual(gs.ParseVersion("ld.so (GNU libc) release release version 2.39.")[0],
                         "2.39")
        self.assertIsNone(gs.ParseVersion("musl libc (x86_64)\nVersion 1.2.3"))
        shown = gs.ParseDiagnostics('version.version="2.36"\n'
                                    "x86.cpu_features.rep_movsb_threshold=0x840\nnoise\n")
        self.assertEqual(shown, {"version.version": "2.36",
                                 "x86.cpu_features.rep_movsb_threshold": "0x840"})
        found = gs.ParseProbe("memcpy 0x152a80 /lib/x86_64-linux-gnu/libc.so.6\n"
                              "memmove unknown\n")
        self.assertEqual(found, {"memcpy": (0x152a80, "/lib/x86_64-linux-gnu/libc.so.6"),
                                 "memmove": None})

    def test_a_setting_round_trips(self):
        pairs = [(H, "-AVX_Fast_Unaligned_Load,Fast_Unaligned_Copy"), (R, "257")]
        value = gs.SettingValue(pairs)
        self.assertEqual(value, f"{H}=-AVX_Fast_Unaligned_Load,Fast_Unaligned_Copy:{R}=257")
        self.assertEqual(gs.ParseSetting(value), pairs)
        self.assertEqual(gs.SettingValue([]), "")


class Rules(unittest.TestCase):
    def test_what_the_c_library_ignores(self):
        tunables = gs.ParseTunables(kTunablesText)
        cases = [  # (setting, part of the reason, or None when it is taken)
            ([(R, "257")], None),
            ([(R, "0x101"), (N, "16449")], None),
            ([(R, "256")], "not above the minimum"),
            ([(R, "0x100")], "not above the minimum"),
            ([(N, "16448")], "not above the minimum"),
            ([(R, "4096"), (N, "100")], "not above the minimum"),
            ([(N, str(2 ** 62))], "above the maximum"),
            ([(R, "4k")], "not a number"),
            ([("glibc.cpu.x86_rep_movsb_stop_threshold", "4096")], "has no tunable"),
            ([(H, "Prefer_ERMS")], None),
            ([("glibc.malloc.check", "0")], None),  # other tunables take their minimum
            ([("glibc.malloc.check", "3")], None),  # and their maximum
            ([("glibc.malloc.check", "4")], "above the maximum"),
        ]
        for pairs, expected in cases:
            reason = gs.RefusalReason(pairs, tunables, "2.36")
            if expected is None:
                self.assertIsNone(reason, pairs)
            else:
                self.assertIn(expected, reason or "", pairs)

    def test_the_lowest_threshold_is_the_listed_minimums(self):
        # The minimum is eight vector registers: 0x100 where the C library
        # copies with AVX2 (kTunablesText), 0x200 with AVX-512 (the listing
        # of an AMD EPYC Zen 5 under KVM, glibc 2.36).
        avx512 = kTunablesText.replace("min: 0x100", "min: 0x200")
        cases = [  # (listing, taken, refused)
            (kTunablesText, ("257", "0x101", "513"), ("256", "0x100")),
            (avx512, ("513", "0x201"), ("257", "0x101", "512", "0x200")),
        ]
        for listing, taken, refused in cases:
            tunables = gs.ParseTunables(listing)
            minimum = tunables[R].minimum
            for value in taken:
                self.assertIsNone(gs.RefusalReason([(R, value)], tunables), (minimum, value))
            for value in refused:
                self.assertIn(f"not above the minimum {minimum},",
                              gs.RefusalReason([(R, value)], tunables) or "", (minimum, value))

    def test_in_effect_as_the_diagnostics_show_it(self):
        rep, prefer = "x86.cpu_features.rep_movsb_threshold", "x86.cpu_features.preferred.Prefer_ERMS"
        cpuid = "x86.cpu_features.features[0x0].cpuid[0x1]"
        defaults = {rep: "0x840", prefer: "0x0", cpuid: "0x3100800"}
        routines = {"memcpy": (0x152a80, "libc.so.6")}
        other = {"memcpy": (0xa2d10, "libc.so.6")}
        cases = [  # (setting, shown under it, routines under it, in effect)
            ([(R, "257")], {rep: "0x101"}, routines, True),
            ([(R, "0x101")], {rep: "0x101"}, routines, True),
            ([(R, "256")], {rep: "0x840"}, routines, False),
            ([(R, "2112")], {rep: "0x840"}, routines, False),  # the default already
            ([(H, "Prefer_ERMS")], {prefer: "0x1"}, other, True),
            ([(H, "Prefer_ERMS")], {prefer: "0x1"}, routines, True),
            ([(H, "-ERMS")], {}, other, True),
            ([(H, "No_Such")], {}, routines, False),
            # The raw CPUID words name the processor the process ran on.
            ([(H, "No_Such")], {cpuid: "0x6100800"}, routines, False),
        ]
        for pairs, changes, under, expected in cases:
            shown = dict(defaults, **changes)
            reason = gs.EffectReason(pairs, defaults, shown, routines, under)
            self.assertEqual(reason is None, expected, f"{pairs}: {reason}")

    def test_the_sizes_a_setting_leaves_alone(self):
        defaults = {R: 2112, N: 188743680}
        misSet = gs.SettingValue([(R, "257"), (N, "16449")])
        cases = [  # (setting, baseline, size below which both run the same code)
            (f"{R}=4096", "", 2112),
            (f"{R}=1024", f"{R}=4096", 1024),
            (f"{N}=4194304", "", 4194304),
            (f"{R}=1048576:{N}=4194304", "", 2112),
            ("", misSet, 257),
            (f"{R}=2112", "", 2 ** 64),
            (f"{H}=-ERMS", "", 0),
            (f"{H}=-ERMS:{R}=4096", f"{H}=-ERMS", 2112),
        ]
        for setting, baseline, expected in cases:
            self.assertEqual(gs.UnchangedBelow(setting, baseline, defaults), expected,
                             (setting, baseline))

    def test_secure_execution(self):
        me, group, other = 1000, 1000, 0
        cases = [  # (mode, owner, group, capabilities, reason or None)
            (0o755, other, other, False, None),
            (0o4755, other, other, False, "set-user-ID"),
            (0o4755, me, other, False, None),  # set-user-ID to oneself
            (0o2755, other, other, False, "set-group-ID"),
            (0o2755, other, group, False, None),
            (0o755, me, group, True, "capabilities"),
        ]
        for mode, owner, owningGroup, capabilities, expected in cases:
            reason = gs.SecureExecutionReason(stat.S_IFREG | mode, owner, owningGroup, me, group,
                                              capabilities)
            if expected is None:
                self.assertIsNone(reason, oct(mode))
            else:
                self.assertIn(expected, reason or "", oct(mode))

    def test_the_name_shown_of_aliases(self):
        self.assertEqual(gs.PreferredName(["__memcpy_avx_unaligned_erms",
                                           "__memmove_avx_unaligned_erms"]),
                         "__memmove_avx_unaligned_erms")
        self.assertEqual(gs.PreferredName(["__memmove_chk_erms", "__memmove_erms"]),
                         "__memmove_erms")
        self.assertEqual(gs.PreferredName(["__GI_memcpy", "memcpy"]), "memcpy")


def ElfImage(interpreter=None, extra=b""):
    """A 64-bit x86-64 executable's headers, with a PT_INTERP segment when
    interpreter is given, and extra bytes after them."""
    phnum = 1 if interpreter else 0
    header = (b"\x7fELF\x02\x01\x01" + bytes(9) +
              struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0x401000, 64, 0, 0, 64, 56, phnum, 64, 0, 0))
    body = b""
    if interpreter:
        path = interpreter.encode() + b"\0"
        offset = 64 + 56
        body = struct.pack("<IIQQQQQQ", 3, 4, offset, 0, 0, len(path), len(path), 1) + path
    return header + body + extra


class Programs(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def Write(self, name, data, mode=0o755):
        path = os.path.join(self.work.name, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def test_the_programs_no_setting_reaches(self):
        loader = "/lib64/ld-linux-x86-64.so.2"
        musl = self.Write("musl", ElfImage("/lib/ld-musl-x86_64.so.1"))
        cases = [  # (name, image, part of the reason it cannot apply, of why not traced)
            ("glibc", ElfImage(loader), None, None),
            ("musl", None, "another C library", None),
            ("static-glibc", ElfImage(None, b"..GLIBC_TUNABLES.."), None, "statically linked"),
            ("static-other", ElfImage(None), "statically linked without", None),
            ("other-loader", ElfImage("/opt/glibc-2.40/lib/ld-linux-x86-64.so.2"),
             "not by", None),
            ("script", b"#!" + musl.encode() + b" -x\necho\n", "another C library", None),
            ("text", b"plain words", "not an ELF file", None),
        ]
        for name, image, cannot, untraced in cases:
            path = musl if image is None else self.Write(name, image)
            reason, note = gs.ProgramReasons(path, loader)
            for expected, got in ((cannot, reason), (untraced, note)):
                if expected is None:
                    self.assertIsNone(got, name)
                else:
                    self.assertIn(expected, got or "", name)

    def test_a_host_program_through_its_own_loader(self):
        loader = gs.FindLoader()
        if loader is None:
            self.skipTest("no GNU dynamic loader on this host")
        program = shutil.which("sh") or "/bin/sh"
        if elf_file.ReadElf(program).Interpreter() is None:
            self.skipTest(f"{program} is statically linked")
        self.assertEqual(gs.ProgramReasons(program, gs.FindLoader(program)), (None, None))


def HostLoader(test):
    """The host's loader, its tunables and its diagnostics, or a skip."""
    loader = gs.FindLoader()
    if loader is None:
        test.skipTest("no GNU dynamic loader on this host (another C library?)")
    try:
        return loader, gs.ListTunables(loader), gs.ListDiagnostics(loader)
    except gs.SettingsError as e:
        test.skipTest(str(e))


class HostLoaderRefuses(unittest.TestCase):
    def test_a_threshold_at_its_minimum_is_ignored_one_above_is_taken(self):
        loader, tunables, defaults = HostLoader(self)
        for name in (R, N):
            if name not in tunables or tunables[name].minimum is None:
                self.skipTest(f"this C library has no {name}")
            lowest = tunables[name].minimum
            for value, taken in ((lowest, False), (lowest + 1, True)):
                setting = gs.SettingValue([(name, str(value))])
                shown = gs.ListDiagnostics(loader, setting)
                reason = gs.EffectReason(gs.ParseSetting(setting), defaults, shown, None, None)
                self.assertEqual(reason is None, taken, f"{setting}: {reason}")
                refused = gs.RefusalReason(gs.ParseSetting(setting), tunables)
                self.assertEqual(refused is None, taken, setting)

    def test_unknown_names_change_nothing(self):
        loader, tunables, defaults = HostLoader(self)
        for setting in ("glibc.cpu.x86_no_such_threshold=4096", f"{H}=No_Such_Preference"):
            shown = gs.ListDiagnostics(loader, setting)
            self.assertEqual(gs.ChangedFeatures(defaults, shown), {}, setting)
        self.assertIn("has no tunable",
                      gs.RefusalReason([("glibc.cpu.x86_no_such_threshold", "1")], tunables))


class Routines(unittest.TestCase):
    def setUp(self):
        if not PROBE:
            self.skipTest("no libc_copy_probe (KORV_LIBC_COPY_PROBE; built with bench/)")

    def test_the_routines_of_the_defaults_are_named_or_said_unknown(self):
        found = gs.ProbeRoutines(PROBE)
        self.assertEqual(sorted(found), ["memcpy", "memmove"])
        namer = gs.RoutineNamer()
        for routine, where in found.items():
            self.assertIsNotNone(where, routine)
            offset, library = where
            name = namer.Name(where)
            debug, why = gs.DebugSymbolsPath(library)
            if debug:
                self.assertTrue(name.startswith("__mem") or name in (routine,), name)
                self.assertIn(name, gs.SymbolsByAddress(debug)[offset])
            else:
                self.assertEqual(name, f"{gs.kNotKnown} ({why})")

    def test_symbols_are_used_only_from_a_file_of_the_same_build(self):
        elf = elf_file.ReadElf(PROBE)
        buildId = elf.BuildId()
        if not buildId:
            self.skipTest("the probe was linked without a build-id")
        main = next(s.value for s in elf.Symbols() if s.name == "main" and s.defined)
        with tempfile.TemporaryDirectory() as root:
            folder = os.path.join(root, ".build-id", buildId[:2])
            os.makedirs(folder)
            debug = os.path.join(folder, buildId[2:] + ".debug")
            shutil.copy(PROBE, debug)
            self.assertEqual(gs.RoutineNamer(root).Name((main, PROBE)), "main")
            # Another build under the same name is not used.
            other = shutil.which("sh") or "/bin/sh"
            shutil.copy(other, debug)
            name = gs.RoutineNamer(root).Name((main, PROBE))
            self.assertTrue(name.startswith(gs.kNotKnown), name)
            self.assertIn(buildId, name)

    def test_candidates_run_other_routines_than_the_defaults(self):
        loader, tunables, _ = HostLoader(self)
        if H not in tunables:
            self.skipTest("this C library has no glibc.cpu.hwcaps")
        defaults = gs.ProbeRoutines(PROBE)
        kept, dropped = gs.CopyCandidates(loader, PROBE, tunables)
        self.assertEqual(len(kept) + len(dropped), len(gs.kHwcapsPreferences))
        seen = []
        for setting, routines in kept:
            self.assertNotEqual(routines, defaults, setting)
            self.assertNotIn(routines, seen, setting)
            seen.append(routines)
        for setting, reason in dropped:
            self.assertTrue(reason.startswith(setting), reason)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
