"""copy_bench's benchmark names, read in one place: the name format, the
units of its times and its copy routines, taken from copy_bench's own list
so that a revision with other routines is read as it measured.

A name is words and key:number arguments joined by '/':
'FastCopy/fixed/bytes:4096/src_offset:0' (a block copy: routine, walk,
size, source offset), 'threads/memcpy/block:65536/real_time/threads:2',
'mix/uniform_1_64/memcpy', 'program/memcpy/fixed/bytes:4096'."""

import subprocess

kNanosecondsPer = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
kBaseline, kSubject = "memcpy", "FastCopy"
kVariantPrefix = "Copy"  # FastCopy's variants, called directly
kTunerOnly = ("memmove",)  # the C library's memmove: the tuner's, not the lab's
# copy_bench's list of its routines (bench/copy_subjects.cpp) as it was when
# the lab's reports did not carry it: their order for those reports.
kListedBefore = ("memcpy", "FastCopy", "CopyRealignSse2", "CopyRealignSsse3",
                 "CopyUnaligned128", "CopyUnaligned256", "rep_movsb", "unrolled256", "stream256")


def Parse(runName):
    """'threads/memcpy/block:65536/real_time/threads:2' ->
    (['threads', 'memcpy', 'real_time'], {'block': 65536, 'threads': 2})."""
    words, args = [], {}
    for part in runName.split("/"):
        key, sep, value = part.partition(":")
        if sep and value.isdigit():
            args[key] = int(value)
        else:
            words.append(part)
    return words, args


def BlockCopy(runName):
    """(routine, walk, bytes, source offset) of a block copy's name, else None."""
    words, args = Parse(runName)
    if len(words) != 2 or sorted(args) != ["bytes", "src_offset"] or \
            runName.count("/") != 3:
        return None
    return words[0], words[1], args["bytes"], args["src_offset"]


def Threads(runName):
    """(routine, block bytes, threads) of a thread benchmark's name, else None."""
    words, args = Parse(runName)
    if len(words) != 3 or words[0] != "threads" or words[2] != "real_time" or \
            sorted(args) != ["block", "threads"]:
        return None
    return words[1], args["block"], args["threads"]


def Mix(runName):
    """(mix, routine) of a size mix's name, else None."""
    words, args = Parse(runName)
    if len(words) != 3 or words[0] != "mix" or args:
        return None
    return words[1], words[2]


def Routine(runName):
    """The copy routine a benchmark's name measures, whatever its group."""
    words, _ = Parse(runName)
    if words[0] in ("threads", "program", "batched"):
        return words[1]
    return words[2] if words[0] == "mix" and len(words) > 2 else words[0]


def Ordered(found, listed=None):
    """copy_bench's routines in its order: listed (its list, from
    ListedRoutines) or, for reports without one, kListedBefore; then a
    routine of found that neither names, by name."""
    order = list(dict.fromkeys(listed)) if listed else list(kListedBefore)
    return order + sorted(set(found) - set(order))


def IsVariant(routine):
    return routine.startswith(kVariantPrefix)


def LabRoutines(routines):
    """(the lab's routines, its grid's: memcpy, FastCopy and the variants)."""
    lab = [r for r in routines if r not in kTunerOnly]
    return lab, [r for r in lab if r in (kBaseline, kSubject) or IsVariant(r)]


def ListedRoutines(bench):
    """The block-copy routines copy_bench registers, in its order (its
    --benchmark_list_tests, which lists them unshuffled)."""
    listed = subprocess.run([bench, "--benchmark_list_tests"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    routines = []
    for line in listed.stdout.splitlines():
        case = BlockCopy(line.strip())
        if case and case[0] not in routines:
            routines.append(case[0])
    return routines


def BlockFilter(routines, walks):
    """A --benchmark_filter part that matches the block copies of routines
    on walks."""
    return f"({'|'.join(routines)})/({'|'.join(walks)})/"
