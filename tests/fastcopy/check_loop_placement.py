#!/usr/bin/env python3
"""Checks where the copy loops of built code lie, from `objdump -d`.

    check_loop_placement.py [--objdump PATH] [--functions REGEX]
                            [--expect-loops N] [--no-saves] FILE...

FILE is an executable, an object or an archive. A loop is a conditional
jump back to an address of its own function; it runs from that address to
the end of the jump. The copy routines have no other backward jumps: a
block moved out of line that jumps back is counted too, and fails the
expected count and usually the placement rules. Every loop of a function whose (demangled) name matches
REGEX must:

  - touch no more 64-byte lines than its length needs;
  - keep its closing jump, together with an add, sub, cmp, test, and, inc
    or dec right before it (the pair that the decoders fuse), off every
    32-byte boundary: neither across one nor ending on one.

In a relocatable object the link may move a section by any multiple of its
alignment, so a loop in a section aligned to less than 64 bytes must obey
both rules at every such position. With --no-saves no matching function
may push a register or make a call. With --expect-loops the number of loops
found in each FILE must be N, so that a renamed routine is not skipped
unseen.

Exit status 0 when every loop obeys, 1 with one line per fault (function,
address, what), 77 when objdump cannot be run.
"""

import argparse
import re
import shutil
import subprocess
import sys
from collections import namedtuple

kLineBytes = 64
kJumpWindowBytes = 32
kFusibleMnemonics = ("add", "sub", "cmp", "test", "and", "inc", "dec")
kSkipStatus = 77

# The copy routines of the fast-copy library.
kCopyRoutinePattern = (
    r"^(?:void\* )?(?:\(anonymous namespace\)::)?"
    r"(?:CopyUnaligned(?:256|128)|CopyRealignSs?se[23]|CopySmallBlock(?:Words)?"
    r"|CopyAlignedBlocks|StreamAlignedBlocks|CopyByteAlignedBlocks<\d+>"
    r"|CopyShiftedBlocks<\d+, (?:true|false)>|CopyTailBytes)\(")

Instruction = namedtuple("Instruction", "address length mnemonic operands")
Loop = namedtuple("Loop", "file function start end unit_start section_alignment")

kFileHeader = re.compile(r"^(\S.*?):\s+file format (\S+)$")
kSectionRow = re.compile(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+"
                         r"\s+2\*\*(\d+)")
kDisassemblyHeader = re.compile(r"^Disassembly of section (\S+):$")
kFunctionHeader = re.compile(r"^([0-9a-f]+) <(.*)>:$")
kInstructionRow = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(\S+)\s*(.*))?$")
kJumpTarget = re.compile(r"^([0-9a-f]+)\b")


def ParseObjdump(text):
    """Yields (file, linked, {section: alignment}, section, function, [Instruction])
    for every function in objdump -d -f -h -w -C output."""
    fileName, linked, alignments = None, False, {}
    section, function, instructions = None, None, []

    def Flush():
        if function is not None:
            yield fileName, linked, alignments, section, function, instructions

    for line in text.splitlines():
        match = kFileHeader.match(line)
        if match:
            yield from Flush()
            fileName, linked, alignments = match.group(1), False, {}
            function, instructions = None, []
            continue
        if line.startswith("architecture:") or "HAS_RELOC" in line or "EXEC_P" in line \
                or "DYNAMIC" in line:
            # The flags line names EXEC_P or DYNAMIC for linked files.
            if "EXEC_P" in line or "DYNAMIC" in line:
                linked = True
            continue
        match = kSectionRow.match(line)
        if match and function is None:
            alignments[match.group(1)] = 1 << int(match.group(2))
            continue
        match = kDisassemblyHeader.match(line)
        if match:
            yield from Flush()
            section, function, instructions = match.group(1), None, []
            continue
        match = kFunctionHeader.match(line)
        if match:
            yield from Flush()
            function, instructions = match.group(2), []
            continue
        match = kInstructionRow.match(line)
        if match and function is not None:
            rawBytes = match.group(2).split()
            if match.group(3) is None:
                # A continuation row of a long instruction (no -w): more bytes.
                if instructions:
                    last = instructions[-1]
                    instructions[-1] = last._replace(length=last.length + len(rawBytes))
                continue
            instructions.append(Instruction(int(match.group(1), 16), len(rawBytes),
                                            match.group(3), match.group(4)))
    yield from Flush()


def FindLoops(fileName, alignment, function, instructions):
    """The loops of one function: backward conditional jumps inside it."""
    loops = []
    if not instructions:
        return loops
    first = instructions[0].address
    for index, jump in enumerate(instructions):
        if not jump.mnemonic.startswith("j") or jump.mnemonic.startswith("jmp"):
            continue
        target = kJumpTarget.match(jump.operands)
        if target is None:
            continue
        start = int(target.group(1), 16)
        if not first <= start <= jump.address:
            continue
        end = jump.address + jump.length
        unitStart = jump.address
        if index > 0:
            before = instructions[index - 1]
            if before.mnemonic.startswith(kFusibleMnemonics) and \
                    before.address + before.length == jump.address:
                unitStart = before.address
        loops.append(Loop(fileName, function, start, end, unitStart, alignment))
    return loops


def PlacementFaults(start, end, unitStart):
    """What is wrong with a loop at [start, end) whose closing unit starts at
    unitStart, at exactly these addresses; [] when nothing is."""
    faults = []
    length = end - start
    linesNeeded = -(-length // kLineBytes)
    linesTouched = (end - 1) // kLineBytes - start // kLineBytes + 1
    if linesTouched > linesNeeded:
        faults.append(f"{length}-byte loop touches {linesTouched} 64-byte lines, "
                      f"needs {linesNeeded}")
    if unitStart // kJumpWindowBytes != (end - 1) // kJumpWindowBytes:
        faults.append("closing jump crosses a 32-byte boundary")
    elif end % kJumpWindowBytes == 0:
        faults.append("closing jump ends on a 32-byte boundary")
    return faults


def LoopFaults(loop, linked):
    """Faults of a loop at every place the link may put it."""
    if linked or loop.section_alignment >= kLineBytes:
        return PlacementFaults(loop.start, loop.end, loop.unit_start)
    for shift in range(0, kLineBytes, max(loop.section_alignment, 1)):
        faults = PlacementFaults(loop.start + shift, loop.end + shift, loop.unit_start + shift)
        if faults:
            return [f"section aligned to {loop.section_alignment} bytes only, so the link "
                    f"decides; {shift} bytes further on: " + faults[0]]
    return []


def CheckText(text, functionPattern, expectLoops=None, noSaves=False):
    """(faults, loops) for objdump output: one line per fault."""
    matcher = re.compile(functionPattern)
    faults, loops = [], []
    loopsPerFile = {}
    for fileName, linked, alignments, section, function, instructions in ParseObjdump(text):
        if not matcher.search(function):
            continue
        alignment = alignments.get(section, 1)
        found = FindLoops(fileName, alignment, function, instructions)
        loops.extend(found)
        loopsPerFile[fileName] = loopsPerFile.get(fileName, 0) + len(found)
        for loop in found:
            for fault in LoopFaults(loop, linked):
                faults.append(f"{fileName}: {function} loop at {loop.start:#x}..{loop.end:#x}: "
                              f"{fault}")
        if noSaves:
            for instruction in instructions:
                if instruction.mnemonic.startswith(("push", "call")):
                    faults.append(f"{fileName}: {function} at {instruction.address:#x}: "
                                  f"{instruction.mnemonic} {instruction.operands}".rstrip())
    if expectLoops is not None:
        # An archive's loops are spread over its members: count per archive
        # run, that is over all files of one objdump call.
        total = sum(loopsPerFile.values())
        if total != expectLoops:
            faults.append(f"found {total} copy loops, expected {expectLoops}")
    return faults, loops


def RunObjdump(objdump, path):
    return subprocess.run([objdump, "-d", "-f", "-h", "-w", "-C", path], check=True,
                          capture_output=True, text=True).stdout


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--functions", default=kCopyRoutinePattern)
    parser.add_argument("--expect-loops", type=int)
    parser.add_argument("--no-saves", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    objdump = shutil.which(args.objdump)
    if objdump is None:
        print(f"skipped: {args.objdump} not found (it comes with binutils)")
        return kSkipStatus
    allFaults = []
    for path in args.files:
        faults, loops = CheckText(RunObjdump(objdump, path), args.functions, args.expect_loops,
                                  args.no_saves)
        print(f"{path}: {len(loops)} copy loops checked")
        allFaults.extend(faults)
    for fault in allFaults:
        print(fault)
    return 1 if allFaults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
