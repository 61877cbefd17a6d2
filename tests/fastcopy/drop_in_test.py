"""Tests of libkorvastelino-memcpy.so as built and as loaded into programs.

Usage: drop_in_test.py GROUP   (a test class name; exits 77 when every case
of the group was skipped)

Environment: KORV_MEMCPY_DROP_IN (the library), KORV_FORTIFIED_PROBE (a
program built with _FORTIFY_SOURCE), KORV_OBJDUMP and KORV_NM (binutils).

The fence after a copy above the threshold cannot be seen in the copied
bytes, so it is checked in the code: every path through memcpy and
__memcpy_chk is followed for a count below, equal to and above
CopyCacheLimitValue, and an SFENCE must lie after the copy exactly on the
paths where the count is above it.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from collections import namedtuple

from test_group import RunGroup

LIBRARY = os.environ.get("KORV_MEMCPY_DROP_IN", "")
PROBE = os.environ.get("KORV_FORTIFIED_PROBE", "")
OBJDUMP = shutil.which(os.environ.get("KORV_OBJDUMP") or "objdump")
NM = shutil.which(os.environ.get("KORV_NM") or "nm")
ROUTINES = ("memcpy", "__memcpy_chk")
LIMIT = "CopyCacheLimitValue"
# Only what the load mark and the size check need, and the runtime's own
# start-up hooks: no allocation, no lock, no copy routine.
ALLOWED_IMPORTS = {"__chk_fail", "secure_getenv", "getpid", "open", "open64", "write", "close",
                   "__cxa_finalize", "__gmon_start__", "_ITM_deregisterTMCloneTable",
                   "_ITM_registerTMCloneTable"}

Instruction = namedtuple("Instruction", "address mnemonic operands comment")

kFunctionHeader = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
kInstructionRow = re.compile(r"^\s*([0-9a-f]+):\t(\S+)\s*(.*)$")

# The unsigned (and, alike for these values, signed) conditional jumps, as
# what they test of B - A for `cmp A, B`: -1 below, 0 equal, 1 above.
kTaken = {
    "ja": (1,), "jnbe": (1,), "jg": (1,), "jnle": (1,),
    "jae": (0, 1), "jnb": (0, 1), "jnc": (0, 1), "jge": (0, 1), "jnl": (0, 1),
    "jb": (-1,), "jnae": (-1,), "jc": (-1,), "jl": (-1,), "jnge": (-1,),
    "jbe": (-1, 0), "jna": (-1, 0), "jle": (-1, 0), "jng": (-1, 0),
    "je": (0,), "jz": (0,), "jne": (-1, 1), "jnz": (-1, 1),
}


def parse_functions(text):
    """{function name: [Instruction]} from objdump -d -w --no-show-raw-insn."""
    functions, current = {}, None
    for line in text.splitlines():
        match = kFunctionHeader.match(line)
        if match:
            current = functions.setdefault(match.group(2), [])
            continue
        match = kInstructionRow.match(line)
        if match and current is not None:
            rest, _, comment = match.group(3).partition("#")
            current.append(Instruction(int(match.group(1), 16), match.group(2),
                                       rest.strip(), comment.strip()))
    return functions


def split_operands(operands):
    """AT&T operands split at the commas outside parentheses."""
    parts, depth, start = [], 0, 0
    for index, char in enumerate(operands):
        if char == "(":
            depth += 1
        elif char == ")":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(operands[start:index].strip())
            start = index + 1
    parts.append(operands[start:].strip())
    return [part for part in parts if part]


def jump_target(instruction):
    match = re.match(r"^([0-9a-f]+)\b", instruction.operands)
    return int(match.group(1), 16) if match else None


def is_copy_call(instruction):
    names = instruction.operands + " " + instruction.comment
    return instruction.mnemonic.startswith(("call", "jmp")) and "FastCopy" in names


def fence_paths(instructions, relation):
    """For one relation of count to limit (-1, 0, 1): a list of
    (copied, compared, fenced) per path that returns, where fenced means an
    SFENCE after the copy. Paths into __chk_fail end the process and are
    left out; conditional jumps on anything but the limit go both ways."""
    at = {instruction.address: index for index, instruction in enumerate(instructions)}
    results = []
    # (index, copied, compared, fenced, registers holding the limit, last cmp)
    pending = [(0, False, False, False, frozenset(), None)]
    seen = set()
    while pending:
        state = pending.pop()
        if state in seen:
            continue
        seen.add(state)
        index, copied, compared, fenced, limitRegisters, lastCompare = state
        if index >= len(instructions):
            continue
        instruction = instructions[index]
        mnemonic = instruction.mnemonic
        following = (index + 1, copied, compared, fenced, limitRegisters, lastCompare)
        if mnemonic.startswith("ret"):
            results.append((copied, compared, fenced))
            continue
        if mnemonic.startswith("call"):
            if "__chk_fail" in instruction.operands:
                continue
            if is_copy_call(instruction):
                following = (index + 1, True, False, False, limitRegisters, None)
            pending.append(following)
            continue
        if mnemonic.startswith("jmp"):
            target = jump_target(instruction)
            if target in at:
                pending.append((at[target], copied, compared, fenced, limitRegisters, lastCompare))
            else:
                # A tail jump out of the routine: nothing after it can fence.
                results.append((copied or is_copy_call(instruction), compared, fenced))
            continue
        if mnemonic == "sfence":
            pending.append((index + 1, copied, compared, fenced or copied, limitRegisters,
                            lastCompare))
            continue
        operands = split_operands(instruction.operands)
        if mnemonic.startswith("mov") and len(operands) == 2:
            # A register loaded from the limit holds it until it is written again.
            loaded = LIMIT in instruction.comment
            registers = (limitRegisters | {operands[1]} if loaded
                         else limitRegisters - {operands[1]})
            pending.append((index + 1, copied, compared, fenced, registers, lastCompare))
            continue
        if mnemonic.startswith("cmp") and len(operands) == 2:
            # cmp A, B sets the flags of B - A.
            def holds_limit(operand):
                return operand in limitRegisters or ("(%rip)" in operand and LIMIT in
                                                     instruction.comment)
            if holds_limit(operands[1]):
                lastCompare = -relation  # B - A is limit - count
            elif holds_limit(operands[0]):
                lastCompare = relation  # B - A is count - limit
            else:
                lastCompare = None
            pending.append((index + 1, copied, compared, fenced, limitRegisters, lastCompare))
            continue
        if mnemonic in kTaken:
            target = at.get(jump_target(instruction))
            if lastCompare is None:
                # A test of something else (the destination's size): both ways.
                if target is not None:
                    pending.append((target, copied, compared, fenced, limitRegisters, None))
                pending.append((index + 1, copied, compared, fenced, limitRegisters, None))
                continue
            taken = lastCompare in kTaken[mnemonic]
            pending.append((target if taken else index + 1, copied, compared or copied, fenced,
                            limitRegisters, lastCompare))
            continue
        pending.append(following)
    return results


def fence_faults(instructions):
    """What is wrong with one routine's fence, as texts; empty when right."""
    faults = []
    for relation, name in ((-1, "below"), (0, "equal to"), (1, "above")):
        paths = fence_paths(instructions, relation)
        if not paths:
            faults.append(f"count {name} the limit: no path returns")
        for copied, compared, fenced in paths:
            if not copied:
                faults.append(f"count {name} the limit: a path returns without calling FastCopy")
            elif not compared:
                faults.append(f"count {name} the limit: no compare with {LIMIT} after the copy")
            elif fenced != (relation == 1):
                faults.append(f"count {name} the limit: " +
                              ("SFENCE after the copy" if fenced else "no SFENCE after the copy"))
    return sorted(set(faults))


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


class BuiltCode(unittest.TestCase):
    def setUp(self):
        if not LIBRARY or not os.path.exists(LIBRARY):
            self.fail(f"no drop-in library at {LIBRARY!r}")
        if not OBJDUMP or not NM:
            self.skipTest("binutils (objdump, nm) are not installed")

    def dynamic_symbols(self, *flags):
        listing = run([NM, "-D", *flags, LIBRARY], check=True).stdout.decode()
        return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}

    def test_exports_memcpy_and_memcpy_chk_alone(self):
        self.assertEqual(self.dynamic_symbols("--defined-only"), set(ROUTINES))

    def test_imports_nothing_that_allocates_locks_or_copies(self):
        self.assertEqual(self.dynamic_symbols("--undefined-only") - ALLOWED_IMPORTS, set())

    def test_calls_no_copy_routine_of_its_own(self):
        # A call of memcpy from inside (a structure copy in the selection)
        # would come back into the drop-in before it has chosen.
        listing = run([OBJDUMP, "-d", "-w", "--no-show-raw-insn", LIBRARY], check=True)
        calls = [line.strip() for line in listing.stdout.decode().splitlines()
                 if re.search(r"\t(call|jmp)\S*\s.*<(memcpy|__memcpy_chk|memmove|mem\w*)@plt>",
                              line)]
        self.assertEqual(calls, [])

    def test_fences_after_every_copy_above_the_limit_and_no_other(self):
        listing = run([OBJDUMP, "-d", "-w", "--no-show-raw-insn", LIBRARY], check=True)
        functions = parse_functions(listing.stdout.decode())
        for routine in ROUTINES:
            with self.subTest(routine=routine):
                self.assertIn(routine, functions)
                self.assertEqual(fence_faults(functions[routine]), [])


# Hand-written listings in objdump's rows, one right and one per fault, so
# that the path check above is seen to fail.
RIGHT = """
0000000000001270 <memcpy>:
    1270:\tpush   %rbx
    1271:\tmov    %rdx,%rbx
    1274:\tcall   1380 <_Z8FastCopyPvPKvm>
    1279:\tcmp    %rbx,0x4de8(%rip)        # 6068 <CopyCacheLimitValue>
    1280:\tjae    1285 <memcpy+0x15>
    1282:\tsfence
    1285:\tpop    %rbx
    1286:\tret
"""
CHECKED_RIGHT = """
0000000000001290 <__memcpy_chk>:
    1290:\tpush   %rbx
    1291:\tcmp    %rdx,%rcx
    1294:\tjb     12b0 <__memcpy_chk+0x20>
    1296:\tmov    %rdx,%rbx
    1299:\tcall   1380 <_Z8FastCopyPvPKvm>
    129e:\tmov    0x4dc3(%rip),%rax        # 6068 <CopyCacheLimitValue>
    12a5:\tcmp    %rax,%rbx
    12a8:\tjbe    12ad <__memcpy_chk+0x1d>
    12aa:\tsfence
    12ad:\tpop    %rbx
    12ae:\tret
    12b0:\tcall   1070 <__chk_fail@plt>
"""


def edited(listing, old, new):
    assert old in listing, old
    return listing.replace(old, new)


class FenceCheck(unittest.TestCase):
    def faults(self, listing):
        functions = parse_functions(listing)
        self.assertEqual(len(functions), 1)
        return fence_faults(next(iter(functions.values())))

    def test_right_fences_pass(self):
        self.assertEqual(self.faults(RIGHT), [])
        self.assertEqual(self.faults(CHECKED_RIGHT), [])

    def test_each_misplaced_fence_is_found(self):
        cases = [
            ("no fence", edited(RIGHT, "\tsfence", "\tnop"),
             ["count above the limit: no SFENCE after the copy"]),
            ("fence at an equal count too", edited(RIGHT, "jae ", "ja  "),
             ["count equal to the limit: SFENCE after the copy"]),
            ("the compare turned round", edited(RIGHT, "jae ", "jb  "),
             ["count above the limit: no SFENCE after the copy",
              "count below the limit: SFENCE after the copy",
              "count equal to the limit: SFENCE after the copy"]),
            ("fence on every path", edited(RIGHT, "jae    1285", "jae    1282"),
             ["count below the limit: SFENCE after the copy",
              "count equal to the limit: SFENCE after the copy"]),
            ("fence before the copy", edited(edited(RIGHT, "\tsfence", "\tnop"),
                                             "\tmov    %rdx,%rbx", "\tsfence"),
             ["count above the limit: no SFENCE after the copy"]),
            ("a tail jump into the copy", edited(RIGHT, "call   1380", "jmp    1380"),
             ["count above the limit: no compare with CopyCacheLimitValue after the copy",
              "count below the limit: no compare with CopyCacheLimitValue after the copy",
              "count equal to the limit: no compare with CopyCacheLimitValue after the copy"]),
            ("the limit loaded and compared the other way",
             edited(CHECKED_RIGHT, "jbe ", "jae "),
             ["count above the limit: no SFENCE after the copy",
              "count below the limit: SFENCE after the copy"]),
            ("the limit's register overwritten before the compare",
             edited(CHECKED_RIGHT, "\tcmp    %rax,%rbx",
                    "\tmov    %rbx,%rax\n    12a7:\tcmp    %rax,%rbx"),
             ["count above the limit: no compare with CopyCacheLimitValue after the copy",
              "count below the limit: no compare with CopyCacheLimitValue after the copy",
              "count equal to the limit: no compare with CopyCacheLimitValue after the copy"]),
            ("a checked copy that skips its fence",
             edited(CHECKED_RIGHT, "jbe    12ad", "jmp    12ad"),
             ["count above the limit: no compare with CopyCacheLimitValue after the copy",
              "count below the limit: no compare with CopyCacheLimitValue after the copy",
              "count equal to the limit: no compare with CopyCacheLimitValue after the copy"]),
        ]
        for name, listing, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(listing), expected)


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Programs(unittest.TestCase):
    """Programs from Debian's packages with the drop-in preloaded: the same
    output and exit status as without it, and every process marked."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="korv-drop-in-")
        # About 8 MB of lines, so that sort and gzip make copies of every size.
        lines = [f"{(i * 2654435761) % 1000003:07d} line {i} {'x' * (i % 97)}\n"
                 for i in range(120000)]
        cls.text = os.path.join(cls.scratch, "text.txt")
        with open(cls.text, "w") as file:
            file.writelines(lines)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def setUp(self):
        if not LIBRARY or not os.path.exists(LIBRARY):
            self.fail(f"no drop-in library at {LIBRARY!r}")
        self.mark = os.path.join(self.scratch, "mark")

    def run_both(self, arguments):
        """(without, with, marked process ids) for one command."""
        if os.path.exists(self.mark):
            os.unlink(self.mark)
        base = {k: v for k, v in os.environ.items()
                if k not in ("LD_PRELOAD", "KORV_MEMCPY_MARK")}
        without = run(arguments, env=base, cwd=self.scratch)
        preloaded = dict(base, LD_PRELOAD=LIBRARY, KORV_MEMCPY_MARK=self.mark)
        with_drop_in = run(arguments, env=preloaded, cwd=self.scratch)
        marks = []
        if os.path.exists(self.mark):
            with open(self.mark) as file:
                marks = file.read().split()
        return without, with_drop_in, marks

    def assert_same(self, arguments, processes=1):
        without, with_drop_in, marks = self.run_both(arguments)
        self.assertEqual(without.returncode, 0, without.stderr)
        self.assertEqual(with_drop_in.returncode, 0, with_drop_in.stderr)
        self.assertEqual(digest(with_drop_in.stdout), digest(without.stdout))
        self.assertEqual(with_drop_in.stderr, without.stderr)
        self.assertEqual(len(marks), processes, "processes that loaded the drop-in")
        return without

    def program(self, name):
        path = shutil.which(name, path="/usr/bin:/bin")
        if path is None:
            self.skipTest(f"{name} is not installed")
        return path

    def test_sort_with_threads(self):
        out = self.assert_same([self.program("sort"), "--parallel=2", "-S", "64M", self.text])
        self.assertEqual(len(out.stdout), os.path.getsize(self.text))

    def test_gzip_round_trip(self):
        gzip = self.program("gzip")
        packed = self.assert_same([gzip, "-9", "-c", self.text]).stdout
        with open(os.path.join(self.scratch, "text.gz"), "wb") as file:
            file.write(packed)
        self.assert_same([gzip, "-d", "-c", "text.gz"])

    def test_python_that_forks(self):
        # Each child of fork inherits the loaded drop-in without loading it
        # again; the one that execs loads it anew.
        script = ("import json, os, subprocess, sys\n"
                  "data = [{'k': i, 'v': 'x' * (i % 300)} for i in range(20000)]\n"
                  "text = json.dumps(data)\n"
                  "pid = os.fork()\n"
                  "if pid == 0:\n"
                  "    os._exit(0 if json.loads(text) == data else 3)\n"
                  "_, status = os.waitpid(pid, 0)\n"
                  "echo = subprocess.run(['/bin/echo', str(len(text))], capture_output=True)\n"
                  "print(os.waitstatus_to_exitcode(status), echo.stdout.decode().strip(),\n"
                  "      sorted(text)[-1])\n")
        out = self.assert_same([self.program("python3"), "-c", script], processes=2)
        self.assertTrue(out.stdout.startswith(b"0 "), out.stdout)

    def test_fortified_program_reaches_the_checked_copy(self):
        if not PROBE or not os.path.exists(PROBE):
            self.fail(f"no fortified probe at {PROBE!r}")
        without, with_drop_in, marks = self.run_both([PROBE, "64"])
        self.assertEqual(without.stdout.decode().splitlines()[:2],
                         ["memcpy libc.so.6", "__memcpy_chk libc.so.6"])
        name = os.path.basename(LIBRARY)
        self.assertEqual(with_drop_in.stdout.decode().splitlines(),
                         [f"memcpy {name}", f"__memcpy_chk {name}",
                          without.stdout.decode().splitlines()[2]])
        self.assertEqual(len(marks), 1)
        without, with_drop_in, _ = self.run_both([PROBE, "65"])
        for done in (without, with_drop_in):
            self.assertEqual(done.returncode, -6, done.stderr)  # SIGABRT
            self.assertIn(b"*** buffer overflow detected ***: terminated", done.stderr)
            self.assertEqual(done.stdout, b"")


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
