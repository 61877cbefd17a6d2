#!/usr/bin/env python3
"""Runs the copy lab's groups of copy_bench, each in several fresh processes,
and merges everything into one copy.json.

    PYTHONPATH=tools python3 -m korv.lab_run --bench PATH --out DIR [--quick] [--processes N] [--profile FILE ...]

Besides its four built-in mixes, copy_bench replays the fleet's nine size
distributions and every recorded profile given (korv.profile_mixes).

A layout bias of one process (where its code, heap and stack land) is
invisible to the repetitions inside it, so each process gets its own:
address-space randomisation places its libraries, heap and stack, a random
0 to 4,095 bytes of environment shifts the stack further, and the
benchmarks are registered in an order shuffled by a seed of its own. The
processes of the groups take turns (process 1 of every group, then process
2 ...), so that a slow drift of the host spreads over all of them.

Single-threaded groups run pinned to the first processor the lab may use;
the thread group uses all of them.
"""

import argparse
import json
import os
import random
import re
import resource
import subprocess
import sys
import time

sys.dont_write_bytecode = True
from korv import glibc_report  # noqa: E402
from korv import host_noise  # noqa: E402
from korv import merge_reports  # noqa: E402
from korv import profile_format  # noqa: E402
from korv import profile_mixes  # noqa: E402

# The benchmark library's notice that it was built as DEBUG; what it means
# here is measured (overhead/library_loop) and said once in the report.
kDebugNotice = "***WARNING*** Library was built as DEBUG"
kPaddingVariable = "KORV_LAB_PADDING"
kLargestPadding = 4095


class Group:
    def __init__(self, name, pattern, pinned, minTime, repetitions):
        self.name, self.pattern, self.pinned = name, pattern, pinned
        self.flags = [f"--benchmark_min_time={minTime}", f"--benchmark_repetitions={repetitions}"]
        self.repetitions = repetitions


def Groups(quick):
    """The groups and, per process, their repetitions: fewer repetitions in
    each process than one process used to run, for more processes."""
    if quick:
        return 0.02, [
            Group("best-copy", kGridPattern, True, 0.01, 2),
            Group("mixes", kMixPattern, True, 0.02, 2),
            Group("replays", kReplayPattern, True, 0.02, 2),
            Group("program-window", kWindowPattern, True, 0.005, 2),
            Group("threads", "^threads/", False, 0.05, 2),
        ]
    return 0.1, [
        Group("best-copy", kGridPattern, True, 0.025, 2),
        Group("mixes", kMixPattern, True, 0.05, 3),
        # Nine distributions and the profiles: shorter runs keep them within a minute.
        Group("replays", kReplayPattern, True, 0.03, 3),
        Group("program-window", kWindowPattern, True, 0.02, 2),
        Group("threads", "^threads/", False, 0.1, 2),
    ]


kGridPattern = "^(memcpy|FastCopy|Copy[A-Za-z0-9]+|rep_movsb|unrolled256|stream256)/(fixed|cyclic)/"
kWindowPattern = "^(program|batched|clock|overhead)/"
kMixPattern = "^mix/(uniform|loguniform)_"
kReplayPattern = "^mix/(fleet|profile)_"  # korv.profile_mixes names them
# With repetitions, a benchmark is done once its median is printed.
kFinished = re.compile(r"_median ")


def Say(text):
    print(text, flush=True)


def Tail(path, lines=20):
    with open(path, errors="replace") as f:
        kept = [line for line in f if kDebugNotice not in line]
    return "".join(kept[-lines:])


def RunProcess(bench, group, index, count, cpu, windowSeconds, out, layout, mixFiles):
    """One process of one group; exits the lab when it fails."""
    base = [bench, f"--program_window_seconds={windowSeconds}",
            f"--benchmark_filter={group.pattern}"] + [f"--mix_file={m}" for m in mixFiles]
    listed = subprocess.run(base + ["--benchmark_list_tests"], capture_output=True, text=True)
    total = len(listed.stdout.splitlines())
    part = os.path.join(out, "parts", f"{group.name}-{index}.json")
    log = os.path.join(out, "logs", f"{group.name}-{index}.log")
    env = dict(os.environ)
    env[kPaddingVariable] = "x" * layout["padding_bytes"]
    pin = ["taskset", "-c", str(cpu)] if group.pinned else []
    command = pin + ["stdbuf", "-oL"] + base + [
        f"--registration_seed={layout['registration_seed']}",
        "--benchmark_enable_random_interleaving=true",
        f"--benchmark_out={part}", "--benchmark_out_format=json"] + group.flags
    where = f" on processor {cpu}" if group.pinned else ""
    Say(f" [{group.name} {index + 1}/{count}] {total} benchmarks x {group.repetitions} "
        f"repetitions{where} ...")
    started = time.monotonic()
    with open(log, "w") as logFile:
        child = subprocess.Popen(command, stdout=logFile, stderr=subprocess.STDOUT, env=env)
        last = -1
        while True:
            try:
                child.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                pass
            with open(log, errors="replace") as f:
                done = sum(1 for line in f if kFinished.search(line))
            if done != last:
                Say(f"   {group.name} {index + 1}: {done}/{total} benchmarks done, "
                    f"{time.monotonic() - started:.0f} s")
                last = done
    if child.returncode != 0:
        sys.stderr.write(Tail(log))
        sys.exit(f"copy_bench failed in group {group.name}, process {index + 1} (log: {log}).")
    Say(f"   {group.name} {index + 1}: finished in {time.monotonic() - started:.0f} s")
    return part


def OwnProcessorSeconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--processes", type=int)
    parser.add_argument("--profile", action="append", default=[])
    args = parser.parse_args()
    try:
        mixFiles, profiles = profile_mixes.WriteMixFiles(os.path.join(args.out, "mixes"),
                                                         args.profile)
    except profile_format.ProfileError as e:
        sys.exit(f"--profile {e}")
    processes = args.processes or (2 if args.quick else 3)
    windowSeconds, groups = Groups(args.quick)
    os.makedirs(os.path.join(args.out, "parts"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "logs"), exist_ok=True)

    allowed = sorted(os.sched_getaffinity(0))
    cpu = allowed[0]
    settings = host_noise.Settings(cpu)
    randomisation = settings["randomize_va_space"]
    if randomisation != 2:
        shown = "unreadable" if randomisation is None else f"{randomisation}, not 2"
        print(f" Warning: address-space randomisation may be off or partial "
              f"(/proc/sys/kernel/randomize_va_space is {shown}): the processes may share "
              "one layout of code and data, and their spread then misses its bias.",
              file=sys.stderr, flush=True)

    chooser = random.SystemRandom()
    layouts = []
    parts = []
    ownBefore = OwnProcessorSeconds()
    before = host_noise.Snapshot(allowed)
    started = time.monotonic()
    for index in range(processes):
        for group in groups:
            layout = {"group": group.name, "process": index,
                      "padding_bytes": chooser.randint(0, kLargestPadding),
                      "registration_seed": chooser.randint(1, (1 << 63) - 1)}
            layouts.append(layout)
            parts.append((RunProcess(args.bench, group, index, processes, cpu, windowSeconds,
                                     args.out, layout, mixFiles), index))
    elapsed = time.monotonic() - started
    after = host_noise.Snapshot(allowed)
    own = OwnProcessorSeconds() - ownBefore
    others, steal = host_noise.OtherShare(before, after, allowed, own, os.sysconf("SC_CLK_TCK"))

    merged = merge_reports.Merge([p for p, _ in parts], [i for _, i in parts])
    merged["context"]["lab"] = {
        "quick": args.quick, "processes": processes, "allowed_processors": allowed,
        "measuring_processor": cpu, "seconds": round(elapsed, 1), "settings": settings,
        "layouts": layouts, "profiles": profiles,
        "c_library": glibc_report.Facts(os.path.join(os.path.dirname(args.bench),
                                                     "libc_copy_probe")),
        "noise": {"loadavg_before": before["loadavg"], "loadavg_after": after["loadavg"],
                  "own_processor_seconds": round(own, 2), "others_share": others,
                  "steal_share": steal}}
    with open(os.path.join(args.out, "copy.json"), "w") as f:
        json.dump(merged, f, indent=1)
        f.write("\n")
    for path, _ in parts:
        os.remove(path)
    os.rmdir(os.path.join(args.out, "parts"))


if __name__ == "__main__":
    main()
