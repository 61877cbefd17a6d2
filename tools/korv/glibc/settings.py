"""The C library's own copy settings: which GNU C library this host has,
its tunables and their ranges, the settings that change how its memcpy and
memmove copy, whether a setting is in effect, which routine a setting runs,
and why a setting cannot apply to a given program.

The C library reads GLIBC_TUNABLES once, when a process starts, so every
question about a setting is asked of a fresh process: the dynamic loader's
--list-tunables and --list-diagnostics (glibc 2.33 and later), and
libc_copy_probe (bench/), which prints where memcpy and memmove resolved to.
A setting is GLIBC_TUNABLES's value, "name=value:name=value"; the empty
setting is the C library's defaults.
"""

import os
import re
import shutil
import stat
import subprocess

from korv.core import elf_file

kLoaderPaths = ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
                "/usr/lib64/ld-linux-x86-64.so.2", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2")
kVariable = "GLIBC_TUNABLES"
kRepMovsbThreshold = "glibc.cpu.x86_rep_movsb_threshold"
kNonTemporalThreshold = "glibc.cpu.x86_non_temporal_threshold"
kHwcaps = "glibc.cpu.hwcaps"
kThresholds = (kRepMovsbThreshold, kNonTemporalThreshold)
# The line of --list-diagnostics that shows each threshold in effect.
kShownThreshold = {kRepMovsbThreshold: "x86.cpu_features.rep_movsb_threshold",
                   kNonTemporalThreshold: "x86.cpu_features.non_temporal_threshold"}
kFeaturePrefix = "x86.cpu_features."
# Preferences of glibc.cpu.hwcaps that can make the C library choose another
# memcpy on x86-64; which of them do depends on the processor and the
# library's version, so each is checked before it is swept.
kHwcapsPreferences = ("Prefer_ERMS", "Prefer_FSRM", "Prefer_No_VZEROUPPER",
                      "-AVX_Fast_Unaligned_Load", "-ERMS",
                      "-AVX_Fast_Unaligned_Load,Fast_Unaligned_Copy", "-AVX2",
                      "Prefer_No_AVX512", "-Fast_Unaligned_Copy")
kCopyRoutines = ("memcpy", "memmove")
kDebugRoot = "/usr/lib/debug"
kNotKnown = "not known"
kProbeSeconds = 20


class SettingsError(Exception):
    """The host's C library cannot answer: the message says why."""


class Tunable:
    def __init__(self, name, value, minimum, maximum):
        self.name, self.value, self.minimum, self.maximum = name, value, minimum, maximum


def _Number(text):
    """A tunable's number as ld.so prints it (0x... or decimal), or None."""
    try:
        return int(text, 0) if text else None
    except ValueError:
        return None


def _Run(command, value=None, timeout=kProbeSeconds):
    """(exit status, standard output) of command with GLIBC_TUNABLES set to
    value (None: unset); (None, reason) when it cannot run."""
    environment = {k: v for k, v in os.environ.items() if k != kVariable}
    if value:
        environment[kVariable] = value
    try:
        done = subprocess.run(command, env=environment, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)
    except OSError as e:
        return None, f"{command[0]}: {e.strerror}"
    except subprocess.TimeoutExpired:
        return None, f"{command[0]} did not finish in {timeout} s"
    return done.returncode, done.stdout


def FindLoader(program="/bin/sh"):
    """The GNU dynamic loader: the interpreter of program when it is one,
    else the first of the usual paths that exists; None when none does."""
    try:
        interpreter = elf_file.ReadElf(program).Interpreter()
    except elf_file.ElfError:
        interpreter = None
    if interpreter and "ld-linux" in os.path.basename(interpreter) and os.path.exists(interpreter):
        return interpreter
    return next((p for p in kLoaderPaths if os.path.exists(p)), None)


def ParseVersion(text):
    """(version "2.36", the build's own name "Debian GLIBC 2.36-9+deb12u14")
    from the first line of ld.so --version, or None."""
    first = text.splitlines()[0] if text.strip() else ""
    match = re.search(r"version (\d+\.\d+)", first)
    if not match:
        return None
    build = re.search(r"\(([^)]*)\)", first)
    return match.group(1), build.group(1) if build else f"GNU C Library {match.group(1)}"


def LibraryVersion(loader):
    """(version, build) of the C library that loader belongs to."""
    status, out = _Run([loader, "--version"])
    parsed = ParseVersion(out) if status == 0 else None
    if parsed is None:
        raise SettingsError(f"{loader} --version does not name a GNU C library version")
    return parsed


def ParseTunables(text):
    """{name: Tunable} from ld.so --list-tunables: "name: value (min: a,
    max: b)" for a number, "name: text" or "name:" for a string."""
    tunables = {}
    for line in text.splitlines():
        match = re.fullmatch(r"\s*([A-Za-z0-9_.]+):\s*(.*?)\s*", line)
        if not match:
            continue
        name, rest = match.groups()
        ranged = re.fullmatch(r"(\S+)\s*\(min:\s*(\S+),\s*max:\s*(\S+)\)", rest)
        if ranged:
            value, minimum, maximum = (_Number(v) for v in ranged.groups())
            tunables[name] = Tunable(name, value, minimum, maximum)
        else:
            tunables[name] = Tunable(name, rest, None, None)
    return tunables


def ListTunables(loader):
    status, out = _Run([loader, "--list-tunables"])
    tunables = ParseTunables(out) if status == 0 else {}
    if not tunables:
        raise SettingsError(f"{loader} does not list its tunables (--list-tunables needs "
                            "glibc 2.33 or later)")
    return tunables


def ParseDiagnostics(text):
    """{key: value} of ld.so --list-diagnostics, quotes taken off."""
    shown = {}
    for line in text.splitlines():
        key, equals, value = line.partition("=")
        if equals:
            shown[key] = value[1:-1] if len(value) >= 2 and value[0] == value[-1] == '"' else value
    return shown


def ListDiagnostics(loader, value=None):
    """What the C library set up for a process started with the setting."""
    status, out = _Run([loader, "--list-diagnostics"], value)
    shown = ParseDiagnostics(out) if status == 0 else {}
    if not any(k.startswith(kFeaturePrefix) for k in shown):
        raise SettingsError(f"{loader} shows no processor diagnostics (--list-diagnostics "
                            "needs glibc 2.33 or later on x86-64)")
    return shown


def ParseSetting(value):
    """[(name, value)] of a GLIBC_TUNABLES value."""
    pairs = []
    for part in value.split(":"):
        name, _, text = part.partition("=")
        if name:
            pairs.append((name, text))
    return pairs


def SettingValue(pairs):
    """GLIBC_TUNABLES's value for [(name, value)]; "" for the defaults."""
    return ":".join(f"{name}={value}" for name, value in pairs)


def RefusalReason(pairs, tunables, version=None):
    """Why the C library would ignore the setting, without a word, or None:
    a name it does not have, a number it cannot read, a value below its
    minimum (for the x86 copy thresholds, at or below it: they take only
    values strictly above) or above its maximum."""
    for name, text in pairs:
        tunable = tunables.get(name)
        if tunable is None:
            library = f"glibc {version}" if version else "this C library"
            return f"{library} has no tunable {name}"
        if tunable.minimum is None:
            continue
        number = _Number(text)
        if number is None:
            return f"{name}={text} is not a number"
        # The framework takes any value within its bounds; the x86 copy
        # thresholds, only values strictly above their minimum.
        strict = name.startswith("glibc.cpu.x86_") and name.endswith("_threshold")
        if number < tunable.minimum or (strict and number == tunable.minimum):
            below = "not above" if strict else "below"
            return (f"{name}={text} is {below} the minimum {tunable.minimum}, "
                    "which the C library ignores")
        if tunable.maximum is not None and number > tunable.maximum:
            return f"{name}={text} is above the maximum {tunable.maximum}"
    return None


kValueGrain = 64  # a threshold found between two sizes is set to a whole cache line


def TakenValue(name, bytes, tunables):
    """bytes as a value the C library takes for the threshold name: the
    nearest multiple of kValueGrain, then within its range as ld.so
    --list-tunables gives it (strictly above the minimum for the x86 copy
    thresholds, at most the maximum)."""
    value = max(kValueGrain, int(round(bytes / kValueGrain)) * kValueGrain)
    tunable = tunables.get(name)
    if tunable is not None and isinstance(tunable.minimum, int) and value <= tunable.minimum:
        value = (tunable.minimum // kValueGrain + 1) * kValueGrain
    if tunable is not None and isinstance(tunable.maximum, int):
        value = min(value, tunable.maximum)
    return value


def ChangedFeatures(defaults, shown):
    """{key: (default, under the setting)} of the processor lines that differ.
    The raw CPUID words are left out: they hold the number of the processor
    the process ran on, and a setting changes only what the C library makes
    of them (the active bits and the preferences)."""
    keys = {k for k in set(defaults) | set(shown)
            if k.startswith(kFeaturePrefix) and ".cpuid[" not in k}
    return {k: (defaults.get(k), shown.get(k)) for k in sorted(keys)
            if defaults.get(k) != shown.get(k)}


def EffectReason(pairs, defaults, shown, defaultRoutines, routines):
    """None when every part of the setting is in effect, else why not. A
    threshold must show the asked value where the defaults show another; a
    hwcaps preference must change the chosen routine or the processor
    features the C library shows."""
    changed = ChangedFeatures(defaults, shown)
    for name, text in pairs:
        if name in kShownThreshold:
            key = kShownThreshold[name]
            if _Number(shown.get(key)) != _Number(text):
                return f"{name}={text} is not in effect ({key} shows {shown.get(key)})"
            if _Number(defaults.get(key)) == _Number(text):
                return f"{name}={text} is the default already"
        elif name == kHwcaps:
            if not changed and routines == defaultRoutines:
                return f"{name}={text} changes nothing here"
        elif not changed and routines == defaultRoutines:
            return f"{name}={text} changes nothing that the diagnostics show"
    return None


def ParseProbe(text):
    """{routine: (offset, object path) or None} of libc_copy_probe's output."""
    found = {}
    for line in text.splitlines():
        words = line.split(" ", 2)
        if len(words) == 3 and words[0] in kCopyRoutines:
            offset = _Number(words[1])
            found[words[0]] = (offset, words[2]) if offset is not None else None
        elif len(words) == 2 and words[1] == "unknown":
            found[words[0]] = None
    return found


def ProbeRoutines(probe, value=None):
    """Where memcpy and memmove resolve under the setting."""
    status, out = _Run([probe], value)
    if status != 0:
        raise SettingsError(f"{probe} failed: {out if status is None else status}")
    return ParseProbe(out)


def DebugSymbolsPath(library, root=kDebugRoot):
    """(path of the detached symbols whose build-id is the library's, None)
    or (None, why there are none)."""
    try:
        buildId = elf_file.ReadElf(library).BuildId()
    except elf_file.ElfError as e:
        return None, str(e)
    if not buildId or len(buildId) < 3:
        return None, f"{library} carries no build-id"
    candidates = [os.path.join(root, ".build-id", buildId[:2], buildId[2:] + ".debug"),
                  root + os.path.realpath(library)]
    for path in candidates:
        try:
            if elf_file.ReadElf(path).BuildId() == buildId:
                return path, None
        except elf_file.ElfError:
            continue
    return None, (f"no debugging symbols of exactly this C library (build-id {buildId}; "
                  "Debian's libc6-dbg of the same version has them)")


def SymbolsByAddress(debugPath):
    """{address: [function names]} of a symbol file."""
    names = {}
    for symbol in elf_file.ReadElf(debugPath).Symbols():
        if symbol.defined and symbol.kind == elf_file.kFunction and symbol.name:
            names.setdefault(symbol.value, []).append(symbol.name)
    return names


def PreferredName(names):
    """The name to show of the aliases at one address: the C library names
    its copy routines __memmove_*, and memcpy shares them."""
    for prefix in ("__memmove_", "__memcpy_"):
        chosen = sorted(n for n in names if n.startswith(prefix) and "_chk" not in n)
        if chosen:
            return chosen[0]
    return sorted(names, key=lambda n: (n.startswith("_"), len(n), n))[0]


class RoutineNamer:
    """Names the routines of ProbeRoutines where the C library's exact
    symbols are installed; otherwise says why not."""

    def __init__(self, root=kDebugRoot):
        self._root = root
        self._symbols = {}  # library path: ({address: names} or None, reason)

    def _Table(self, library):
        if library not in self._symbols:
            path, reason = DebugSymbolsPath(library, self._root)
            table = None
            if path:
                try:
                    table = SymbolsByAddress(path)
                except elf_file.ElfError as e:
                    reason = str(e)
            self._symbols[library] = (table, reason)
        return self._symbols[library]

    def Name(self, found):
        """The routine's name for one probe result (offset, path), or
        "not known (why)"."""
        if found is None:
            return f"{kNotKnown} (it resolved outside every loaded object)"
        offset, library = found
        table, reason = self._Table(library)
        if table is None:
            return f"{kNotKnown} ({reason})"
        if offset in table:
            return PreferredName(table[offset])
        return f"{kNotKnown} (no symbol at {offset:#x} of {library})"


def CheckSetting(loader, probe, value, defaults, defaultRoutines, tunables, version=None):
    """(routines under the setting, None) when the setting is in effect, or
    (None, why it is dropped)."""
    pairs = ParseSetting(value)
    reason = RefusalReason(pairs, tunables, version)
    if reason:
        return None, reason
    shown = ListDiagnostics(loader, value)
    routines = ProbeRoutines(probe, value) if probe else None
    reason = EffectReason(pairs, defaults, shown, defaultRoutines, routines)
    return (None, reason) if reason else (routines, None)


def UnchangedBelow(setting, baseline, defaults):
    """The size below which memcpy and memmove run the same code under the
    two settings: each threshold changes the path of the sizes from the
    lower of its two values up, a hwcaps preference every size. defaults:
    {threshold name: value in effect without a setting}."""
    def Thresholds(value):
        pairs = dict(ParseSetting(value))
        return pairs.get(kHwcaps, ""), {name: _Number(pairs[name]) if name in pairs
                                        else defaults.get(name) for name in kThresholds}
    preferenceA, thresholdsA = Thresholds(setting)
    preferenceB, thresholdsB = Thresholds(baseline)
    if preferenceA != preferenceB:
        return 0
    below = None
    for name in kThresholds:
        a, b = thresholdsA[name], thresholdsB[name]
        if a != b:
            if a is None or b is None:
                return 0
            below = min(a, b) if below is None else min(below, a, b)
    return 2 ** 64 if below is None else below


def CopyCandidates(loader, probe, tunables, version=None):
    """([(setting, routines)], [(setting, why dropped)]) of the hwcaps
    preferences: a preference is swept when it is in effect and makes memcpy
    or memmove another routine than the defaults'."""
    defaults = ListDiagnostics(loader)
    defaultRoutines = ProbeRoutines(probe)
    kept, dropped = [], []
    for preference in kHwcapsPreferences:
        value = SettingValue([(kHwcaps, preference)])
        routines, reason = CheckSetting(loader, probe, value, defaults, defaultRoutines,
                                        tunables, version)
        if reason is None and routines == defaultRoutines:
            reason = (f"{value} is in effect, but memcpy and memmove run the same routines "
                      "as with the defaults")
        # Two preferences that choose the same routines are one setting to sweep.
        same = next((v for v, r in kept if r == routines), None) if reason is None else None
        if same:
            reason = f"{value} runs the same routines as {same}"
        (dropped if reason else kept).append((value, reason or routines))
    return kept, dropped


def HostFacts(loader, probe=None):
    """What a host report says of the C library: its version, the routines
    it chose, its thresholds as in effect and the shared cache size it
    derived them from."""
    version, build = LibraryVersion(loader)
    shown = ListDiagnostics(loader)
    facts = {"loader": loader, "version": version, "build": build,
             "thresholds": {name: _Number(shown.get(kShownThreshold[name]))
                            for name in kThresholds},
             "rep_movsb_stop_threshold": _Number(shown.get(kFeaturePrefix +
                                                           "rep_movsb_stop_threshold")),
             "shared_cache_size": _Number(shown.get(kFeaturePrefix + "shared_cache_size")),
             "data_cache_size": _Number(shown.get(kFeaturePrefix + "data_cache_size")),
             "routines": {}}
    if probe:
        namer = RoutineNamer()
        for routine, found in ProbeRoutines(probe).items():
            facts["routines"][routine] = namer.Name(found)
    return facts


# Why a setting cannot apply to a program, or cannot be traced there.

def SecureExecutionReason(mode, owner, group, realUid, realGid, hasCapabilities):
    """Why the kernel starts the program in secure-execution mode, where the
    C library ignores GLIBC_TUNABLES, or None. Set-user-ID to another user,
    set-group-ID to another group, or file capabilities."""
    if mode & stat.S_ISUID and owner != realUid:
        return "it is set-user-ID"
    if mode & stat.S_ISGID and group != realGid:
        return "it is set-group-ID"
    if hasCapabilities:
        return "it has file capabilities"
    return None


def _HasCapabilities(path):
    try:
        return bool(os.getxattr(path, "security.capability"))
    except (OSError, AttributeError):
        return False


def ProgramReasons(path, loader=None, depth=0):
    """(why no setting can apply to the program or None, why its copies
    cannot be traced or None), each a plain sentence. A script answers for
    its interpreter, whose copies are the ones that run."""
    try:
        info = os.stat(path)
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return f"{path} cannot be read: {e.strerror}", None
    if data[:2] == b"#!":
        words = data[2:data.find(b"\n") if b"\n" in data else 200].decode(errors="replace").split()
        if words and os.path.basename(words[0]) == "env" and len(words) > 1:
            words = [shutil.which(words[1]) or words[1]]
        if not words or depth > 3:
            return f"{path} is a script whose interpreter cannot be found", None
        return ProgramReasons(words[0], loader, depth + 1)
    secure = SecureExecutionReason(info.st_mode, info.st_uid, info.st_gid, os.getuid(),
                                   os.getgid(), _HasCapabilities(path))
    if secure:
        return (f"{path} runs in secure-execution mode ({secure}): the C library ignores "
                f"{kVariable} there"), None
    try:
        elf = elf_file.ParseElf(data)
        interpreter = elf.Interpreter()
    except elf_file.ElfError as e:
        return f"{path}: {e}", None
    if interpreter is None:
        if b"GLIBC_TUNABLES" not in data:
            return (f"{path} is statically linked without the GNU C library's tunables: "
                    f"{kVariable} does not apply"), None
        return None, (f"{path} is statically linked: the settings apply, but the trace "
                      "cannot see its copies; tune it from a fleet distribution or a "
                      "profile you give")
    if "ld-linux" not in os.path.basename(interpreter):
        return (f"{path} uses another C library (its loader is {interpreter}): "
                f"{kVariable} does not apply"), None
    if loader and os.path.realpath(interpreter) != os.path.realpath(loader):
        return (f"{path} is loaded by {interpreter}, not by {loader}: its C library's "
                "settings were not measured here"), None
    return _OwnCopyReason(path, elf), None


def _OwnCopyReason(path, elf):
    """Why the program does not use the C library's memcpy, or None."""
    try:
        symbols = elf.Symbols(elf_file.kDynamicSymbols)
    except elf_file.ElfError:
        return None
    own = sorted(s.name for s in symbols
                 if s.defined and s.name in ("memcpy", "memmove") and s.kind in (
                     elf_file.kFunction, elf_file.kIndirectFunction))
    if own:
        return (f"{path} defines its own {' and '.join(own)}: its copies do not go to the "
                "C library's")
    return None
