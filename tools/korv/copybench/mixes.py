"""The copy lab's mixes from files: the fleet's nine size distributions in
bench/size-profiles/ (mixes fleet_A ... fleet_W) and the profiles that
scripts/trace records (mix profile_<file name>: the sizes up to 4 KiB, each
larger class at its mean size, and the alignments), written as the mix files
that copy_bench reads with --mix_file (format in bench/profile_mixes.h).
"""

import json
import math
import os
import re

from korv.trace import profile_format
from korv.trace.profile_format import ProfileError

kShippedDirectory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                                 "size-profiles")
kFirstLine = "korvastelino mix 1"


def ShippedMixes(directory=kShippedDirectory):
    """[(name, sizes)] of every memcpy-X.csv: sizes [(from, to, weight)]."""
    mixes = []
    for file in sorted(os.listdir(directory)):
        match = re.fullmatch(r"memcpy-([A-Za-z0-9]+)\.csv", file)
        if not match:
            continue
        with open(os.path.join(directory, file)) as f:
            values = [float(v) for v in f.read().strip().split(",") if v.strip()]
        mixes.append((f"fleet_{match.group(1)}", [(n, n, w) for n, w in enumerate(values) if w > 0]))
    return mixes


def _Count(path, place, value, low=0, high=None):
    """value as a whole number in low..high, or ProfileError naming the file
    and the place (JSON's Infinity, NaN, strings and fractions are not
    counts)."""
    if isinstance(value, float) and math.isfinite(value) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise ProfileError(f"{path}: {place}: {json.dumps(value)[:40]} is not a whole number")
    if value < low or (high is not None and value > high):
        what = "negative" if value < 0 else f"outside {low}..{high}"
        raise ProfileError(f"{path}: {place}: {value} is {what}")
    return value


def _Rows(path, place, value, width):
    """value as a list of rows of width entries, or ProfileError."""
    if not isinstance(value, list):
        raise ProfileError(f"{path}: {place}: not a list")
    for n, row in enumerate(value):
        if not isinstance(row, list) or len(row) != width:
            raise ProfileError(f"{path}: {place}[{n}]: not a list of {width} numbers")
    return value


def LoadProfile(path):
    """The profile at path, (profile, sizes, alignments) of its "all" counts,
    checked enough that a replay can trust them: ProfileError names the
    file, the place in it and the reason."""
    profile = profile_format.LoadProfile(path)
    routines = profile.get("routines")
    if not isinstance(routines, dict) or not isinstance(routines.get("all"), dict):
        raise ProfileError(f"{path}: routines.all: missing or not an object")
    every = routines["all"]
    for key in ("calls", "bytes", "sizes", "largeSizes", "alignment"):
        if key not in every:
            raise ProfileError(f"{path}: routines.all.{key}: missing (the profile's \"all\" "
                               "counts are incomplete)")
    where = "routines.all"
    calls = _Count(path, f"{where}.calls", every["calls"])
    _Count(path, f"{where}.bytes", every["bytes"])
    sizes = []
    for n, (size, count) in enumerate(_Rows(path, f"{where}.sizes", every["sizes"], 2)):
        size = _Count(path, f"{where}.sizes[{n}] size", size, 0, profile_format.kExactSizes - 1)
        sizes.append((size, size, _Count(path, f"{where}.sizes[{n}] calls", count)))
    largest = (1 << 64) - 1
    # A class above 4 KiB is replayed at its mean size: its calls and its bytes.
    for n, row in enumerate(_Rows(path, f"{where}.largeSizes", every["largeSizes"], 4)):
        place = f"{where}.largeSizes[{n}]"
        a = _Count(path, f"{place} from", row[0], profile_format.kExactSizes, largest)
        b = _Count(path, f"{place} to", row[1], a, largest)
        c = _Count(path, f"{place} calls", row[2])
        total = _Count(path, f"{place} bytes", row[3])
        if c > 0:
            mean = min(b, max(a, round(total / c)))
            sizes.append((mean, mean, c))
    alignments = []
    for n, row in enumerate(_Rows(path, f"{where}.alignment", every["alignment"], 3)):
        place = f"{where}.alignment[{n}]"
        alignments.append((_Count(path, f"{place} destination", row[0], 0, 63),
                           _Count(path, f"{place} source", row[1], 0, 63),
                           _Count(path, f"{place} calls", row[2])))
    if calls <= 0 or not any(c > 0 for _, _, c in sizes):
        raise ProfileError(f"{path}: the profile records no calls")
    return profile, sizes, alignments


def MixName(path, taken):
    stem = os.path.basename(path)
    if stem.endswith(".json"):
        stem = stem[:-len(".json")]
    name = "profile_" + (re.sub(r"[^A-Za-z0-9_.-]", "_", stem)[:48] or "unnamed")
    unique, n = name, 2
    while unique in taken:
        unique, n = f"{name}_{n}", n + 1
    return unique


def RecordedMixes(paths):
    """[(name, sizes, alignments, info)] of recorded profiles; info is what
    the report needs: the traced run's calls and bytes and its command."""
    mixes, taken = [], set()
    for path in paths:
        profile, sizes, alignments = LoadProfile(path)
        name = MixName(path, taken)
        taken.add(name)
        every = profile["routines"]["all"]
        small = sum(c for a, b, c in sizes if b <= 64)
        info = {"mix": name, "path": os.path.abspath(path), "calls": int(every["calls"]),
                "bytes": int(every["bytes"]), "share_up_to_64": small / int(every["calls"]),
                "command": profile.get("command", [])}
        mixes.append((name, sizes, alignments, info))
    return mixes


def WriteMix(path, name, sizes, alignments=()):
    with open(path, "w") as f:
        f.write(f"{kFirstLine}\nname {name}\n")
        for a, b, w in sizes:
            f.write(f"size {a} {b} {w!r}\n")
        for d, s, w in alignments:
            f.write(f"align {d} {s} {w!r}\n")


def WriteMixFiles(directory, profilePaths):
    """Writes a mix file per shipped distribution and per recorded profile
    into directory; returns (paths, infos of the recorded ones)."""
    os.makedirs(directory, exist_ok=True)
    paths, infos = [], []
    for name, sizes in ShippedMixes():
        paths.append(os.path.join(directory, f"{name}.mix"))
        WriteMix(paths[-1], name, sizes)
    for name, sizes, alignments, info in RecordedMixes(profilePaths):
        paths.append(os.path.join(directory, f"{name}.mix"))
        WriteMix(paths[-1], name, sizes, alignments)
        infos.append(info)
    return paths, infos
