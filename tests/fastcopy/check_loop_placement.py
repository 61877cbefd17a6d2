#!/usr/bin/env python3
"""Checks where the branches and loops of built code lie, from `objdump -d`.

    check_loop_placement.py [--objdump PATH] [--functions REGEX]
                            [--expect-loops N] [--no-saves] [--branches] FILE...

FILE is an executable, an object or an archive. A loop is a conditional
jump back to an address of its own function, with no unconditional jump or
return between that address and the jump; it runs from that address to the
end of the jump. A block moved out of line that jumps back into its
function has such a jump or return on the way, so its backward jump is no
loop (it is a branch like any other). Every loop of a function whose
(demangled) name matches REGEX must:

  - touch no more 64-byte lines than its length needs;
  - keep its closing jump, together with the instruction the decoders fuse
    with it, off every 32-byte boundary: neither across one nor ending on one.

The fused instruction is an add, sub, cmp, test, and, inc or dec right
before a conditional jump, memory operands through %rip included; only a
cmp or test with both an immediate and a memory operand does not fuse.
With --branches the second rule holds for every jump, call and return of
those functions, and a NOP between a fusible instruction and its
conditional jump (padding that splits the pair) is a fault too.

In a relocatable object the link may move a section by any multiple of its
alignment, so a loop or branch in a section aligned to less than 64 bytes
must obey the rules at every such position. With --no-saves no matching
function may push a register or make a call. With --expect-loops the number
of loops found in each FILE must be N, so that a renamed routine is not
skipped unseen.

Exit status 0 when everything obeys, 1 with one line per fault (function,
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
    r"(?:FastCopy|CopyUnaligned(?:256|128)|CopyRealignSs?se[23]|CopySmallBlock(?:Words)?"
    r"|CopyAlignedBlocks|StreamAlignedBlocks|CopyByteAlignedBlocks<\d+>"
    r"|CopyShiftedBlocks<\d+, (?:true|false)>|CopyTailBytes)\(")

Instruction = namedtuple("Instruction", "address length mnemonic operands")
Loop = namedtuple("Loop", "file function start end unit_start section_alignment")
# One jump, call or return, with the instruction fused with it: [start, end).
Branch = namedtuple("Branch", "file function start end text section_alignment")

# Prefixes objdump prints in the mnemonic's place.
kPrefixWords = ("notrack", "bnd", "rep", "repz", "repnz", "cs", "ds", "data16")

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


def Operation(instruction):
    """(mnemonic, operands) with the prefixes objdump shows in front removed."""
    words = (instruction.mnemonic + " " + instruction.operands).split()
    while len(words) > 1 and words[0] in kPrefixWords:
        words = words[1:]
    return words[0], " ".join(words[1:])


def IsConditionalJump(instruction):
    mnemonic, _ = Operation(instruction)
    return mnemonic.startswith("j") and not mnemonic.startswith("jmp")


def IsBranch(instruction):
    mnemonic, _ = Operation(instruction)
    return mnemonic.startswith(("j", "call", "ret"))


def IsNop(instruction):
    mnemonic, operands = Operation(instruction)
    return mnemonic.startswith("nop") or (mnemonic == "xchg" and operands == "%ax,%ax")


def IsFusible(instruction):
    """Whether the decoders fuse this instruction with a conditional jump
    right after it: not a compare of an immediate with memory."""
    mnemonic, operands = Operation(instruction)
    if not mnemonic.startswith(kFusibleMnemonics):
        return False
    if mnemonic.startswith(("cmp", "test")) and "$" in operands and "(" in operands:
        return False
    return True


def FusedStart(instructions, index):
    """Where the unit of a branch begins: at the instruction fused with it, if any."""
    jump = instructions[index]
    if index > 0 and IsConditionalJump(jump):
        before = instructions[index - 1]
        if IsFusible(before) and before.address + before.length == jump.address:
            return before.address
    return jump.address


def JumpTarget(instruction):
    _, operands = Operation(instruction)
    target = kJumpTarget.match(operands)
    return None if target is None else int(target.group(1), 16)


def FindLoops(fileName, alignment, function, instructions):
    """The loops of one function: backward conditional jumps inside it whose
    body holds no unconditional jump or return."""
    loops = []
    if not instructions:
        return loops
    first = instructions[0].address
    for index, jump in enumerate(instructions):
        if not IsConditionalJump(jump):
            continue
        start = JumpTarget(jump)
        if start is None or not first <= start <= jump.address:
            continue
        body = [i for i in instructions[:index] if i.address >= start]
        if any(Operation(i)[0].startswith(("jmp", "ret")) for i in body):
            continue  # an out-of-line block jumping back into its function
        end = jump.address + jump.length
        loops.append(Loop(fileName, function, start, end, FusedStart(instructions, index),
                          alignment))
    return loops


def FindBranches(fileName, alignment, function, instructions):
    """Every jump, call and return of one function, each with its fused partner."""
    branches = []
    for index, jump in enumerate(instructions):
        if not IsBranch(jump):
            continue
        start = FusedStart(instructions, index)
        text = " ".join(Operation(jump)).split(" <")[0].strip()
        if start != jump.address:
            text = " ".join(Operation(instructions[index - 1])) + "; " + text
        branches.append(Branch(fileName, function, start, jump.address + jump.length, text,
                               alignment))
    return branches


def SplitPairs(instructions):
    """Conditional jumps that padding has parted from the instruction they fuse with."""
    split = []
    for index, jump in enumerate(instructions):
        if not IsConditionalJump(jump) or index < 2:
            continue
        padding = index - 1
        while padding > 0 and IsNop(instructions[padding]):
            padding -= 1
        if padding < index - 1 and IsFusible(instructions[padding]):
            split.append((instructions[padding], jump))
    return split


def WindowFault(unitStart, end):
    """What is wrong with a branch unit at [unitStart, end), or None."""
    if unitStart // kJumpWindowBytes != (end - 1) // kJumpWindowBytes:
        return "crosses a 32-byte boundary"
    if end % kJumpWindowBytes == 0:
        return "ends on a 32-byte boundary"
    return None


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
    window = WindowFault(unitStart, end)
    if window:
        faults.append("closing jump " + window)
    return faults


def LinkShifts(alignment, linked):
    """The distances by which the link may move a section, modulo a line."""
    if linked or alignment >= kLineBytes:
        return [0]
    return list(range(0, kLineBytes, max(alignment, 1)))


def ShiftNote(alignment, shift):
    return (f"section aligned to {alignment} bytes only, so the link decides; "
            f"{shift} bytes further on: ")


def LoopFaults(loop, linked):
    """Faults of a loop at every place the link may put it."""
    shifts = LinkShifts(loop.section_alignment, linked)
    for shift in shifts:
        faults = PlacementFaults(loop.start + shift, loop.end + shift, loop.unit_start + shift)
        if faults:
            return faults if len(shifts) == 1 else [ShiftNote(loop.section_alignment, shift)
                                                    + faults[0]]
    return []


def BranchFaults(branch, linked):
    """The fault of a branch at the first place the link may put it wrong."""
    shifts = LinkShifts(branch.section_alignment, linked)
    for shift in shifts:
        fault = WindowFault(branch.start + shift, branch.end + shift)
        if fault:
            return [fault if len(shifts) == 1 else ShiftNote(branch.section_alignment, shift)
                    + fault]
    return []


def CheckText(text, functionPattern, expectLoops=None, noSaves=False, branches=False):
    """(faults, loops, branches) for objdump output: one line per fault."""
    matcher = re.compile(functionPattern)
    faults, loops, checkedBranches = [], [], []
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
        if branches:
            loopEnds = {loop.end for loop in found}
            for branch in FindBranches(fileName, alignment, function, instructions):
                checkedBranches.append(branch)
                if branch.end in loopEnds:
                    continue  # told above, as the loop's closing jump
                for fault in BranchFaults(branch, linked):
                    faults.append(f"{fileName}: {function} {branch.text} at "
                                  f"{branch.start:#x}..{branch.end:#x}: {fault}")
            for fused, jump in SplitPairs(instructions):
                faults.append(f"{fileName}: {function} at {jump.address:#x}: padding between "
                              f"{' '.join(Operation(fused))} and its {Operation(jump)[0]}")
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
    return faults, loops, checkedBranches


def RunObjdump(objdump, path):
    return subprocess.run([objdump, "-d", "-f", "-h", "-w", "-C", path], check=True,
                          capture_output=True, text=True).stdout


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--functions", default=kCopyRoutinePattern)
    parser.add_argument("--expect-loops", type=int)
    parser.add_argument("--no-saves", action="store_true")
    parser.add_argument("--branches", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    objdump = shutil.which(args.objdump)
    if objdump is None:
        print(f"skipped: {args.objdump} not found (it comes with binutils)")
        return kSkipStatus
    allFaults = []
    for path in args.files:
        faults, loops, branches = CheckText(RunObjdump(objdump, path), args.functions,
                                            args.expect_loops, args.no_saves, args.branches)
        print(f"{path}: {len(loops)} copy loops checked" +
              (f", {len(branches)} branches" if args.branches else ""))
        allFaults.extend(faults)
    for fault in allFaults:
        print(fault)
    return 1 if allFaults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
