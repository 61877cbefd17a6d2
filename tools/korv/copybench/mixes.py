"""The copy lab's mixes from files: the fleet's nine size distributions in
bench/size-profiles/ (mixes fleet_A ... fleet_W) and the profiles that
scripts/trace records (mix profile_<file name>: the sizes up to 4 KiB, each
larger class at its mean size, and the alignments), written as the mix files
that copy_bench reads with --mix_file (format in bench/profile_mixes.h).
"""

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


def LoadProfile(path):
    """The profile at path, (profile, sizes, alignments) of its "all" counts,
    checked enough that a replay can trust them."""
    profile = profile_format.LoadProfile(path)
    every = profile.get("routines", {}).get("all")
    try:
        calls = int(every["calls"])
        sizes = [(int(n), int(n), int(c)) for n, c in every["sizes"]]
        # A class above 4 KiB is replayed at its mean size: its calls and its bytes.
        for a, b, c, total in every["largeSizes"]:
            if int(c) > 0:
                mean = min(int(b), max(int(a), round(int(total) / int(c))))
                sizes.append((mean, mean, int(c)))
        alignments = [(int(d), int(s), int(c)) for d, s, c in every["alignment"]]
    except (KeyError, TypeError, ValueError):
        raise ProfileError(f"{path}: the profile's \"all\" counts are incomplete")
    if calls <= 0 or not any(c > 0 for _, _, c in sizes):
        raise ProfileError(f"{path}: the profile records no calls")
    if any(not (0 <= d < 64 and 0 <= s < 64) for d, s, _ in alignments):
        raise ProfileError(f"{path}: an alignment outside 0..63")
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
