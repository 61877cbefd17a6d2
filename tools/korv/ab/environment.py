"""The two sides' environments of scripts/ab, made one size, and the check
that a GLIBC_TUNABLES setting given for side B is in effect for the program.

One size: the environment's strings and the pointers to them sit at the top
of a new process's stack, so their size alone moves the stack and everything
placed from it, which can move a timing. Both sides therefore carry a
padding variable whose length makes the two footprints (strings, their
NULs and one pointer each) equal to the byte.

In effect: the C library ignores an unknown tunable or a value outside its
range without a word, so a setting is taken as in effect only when the
program's own dynamic loader, started under it, shows it: a copy threshold
or a hwcaps preference in ld.so --list-diagnostics (what the processor
set-up made of it, against the defaults), any other tunable in ld.so
--list-tunables (the value it holds).
"""

import os
import shutil
import subprocess

from korv.core import elf_file
from korv.glibc import settings as glibc_settings

kPadVariable = "KORV_AB_PAD"
# The drop-in appends each loading process's id to this file.
kMarkVariable = "KORV_MEMCPY_MARK"
kLibraryName = "libkorvastelino-memcpy.so"
kReserved = (kPadVariable, kMarkVariable)
kPointerSize = 8
kShebangDepth = 4


def Footprint(environment):
    """Bytes a new process's stack gives the environment: "name=value",
    its NUL and its pointer, for each variable."""
    return sum(len(os.fsencode(k)) + len(os.fsencode(v)) + 2 + kPointerSize
               for k, v in environment.items())


def PadToOneSize(first, second):
    """Both environments with the padding variable, the smaller one's long
    enough that their footprints are equal."""
    first, second = dict(first), dict(second)
    for environment in (first, second):
        environment[kPadVariable] = ""
    gap = Footprint(first) - Footprint(second)
    (second if gap > 0 else first)[kPadVariable] = "x" * abs(gap)
    return first, second


def _Base(names=()):
    return {k: v for k, v in os.environ.items() if k not in kReserved and k not in names}


def SameEnvironments():
    """An A/A run: both sides this environment, padded alike."""
    return PadToOneSize(_Base(), _Base())


def SettingEnvironments(pairs):
    """(side A, side B) for --env: side B sets each (name, value), side A
    runs without those names (unset, even where this environment has them)."""
    names = {name for name, _ in pairs}
    base = _Base(names)
    return PadToOneSize(base, dict(base, **dict(pairs)))


def BaselineEnvironments(name, baseline, value):
    """(side A, side B) that differ in name alone: side A sets it to
    baseline, side B to value; an empty one leaves name unset."""
    base = _Base((name,))
    first, second = dict(base), dict(base)
    if baseline:
        first[name] = baseline
    if value:
        second[name] = value
    return PadToOneSize(first, second)


def DropInEnvironments(library, mark):
    """(side A, side B) for the drop-in: side B preloads library before any
    preload of this environment (another copy of the drop-in left out);
    both sides name the mark file."""
    base = _Base()
    base[kMarkVariable] = mark
    others = " ".join(entry for entry in base.pop("LD_PRELOAD", "").replace(":", " ").split()
                      if os.path.basename(entry) != kLibraryName)
    without = dict(base)
    if others:
        without["LD_PRELOAD"] = others
    return PadToOneSize(without, dict(base, LD_PRELOAD=f"{library} {others}".strip()))


def _RunsAs(path):
    """The ELF file that runs for path: path itself, or the interpreter its
    "#!" line names (through env), followed a few levels."""
    for _ in range(kShebangDepth):
        try:
            with open(path, "rb") as file:
                head = file.read(256)
        except OSError:
            return path
        if head[:2] != b"#!":
            return path
        words = head[2:].split(b"\n", 1)[0].decode(errors="replace").split()
        if not words:
            return path
        if os.path.basename(words[0]) == "env" and len(words) > 1:
            words = [shutil.which(words[1]) or words[1]]
        path = words[0]
    return path


def _StaticallyLinked(path):
    try:
        return elf_file.ReadElf(_RunsAs(path)).Interpreter() is None
    except elf_file.ElfError:
        return False


def _TunablesUnder(loader, value):
    """{name: Tunable} as the loader holds them under GLIBC_TUNABLES=value."""
    environment = {k: v for k, v in os.environ.items() if k != glibc_settings.kVariable}
    environment[glibc_settings.kVariable] = value
    try:
        done = subprocess.run([loader, "--list-tunables"], env=environment, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL,
                              timeout=glibc_settings.kProbeSeconds)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise glibc_settings.SettingsError(f"{loader} --list-tunables: {error}") from None
    return glibc_settings.ParseTunables(done.stdout) if done.returncode == 0 else {}


def _Shown(value):
    return "(empty)" if value in (None, "") else str(value)


def _Held(tunable):
    if tunable is None:
        return None
    return f"{tunable.value:#x}" if isinstance(tunable.value, int) else tunable.value


def TunablesInEffect(program, value):
    """(lines that say how each part of GLIBC_TUNABLES=value shows, None)
    when the C library takes all of it for program, or (None, why not)."""
    pairs = glibc_settings.ParseSetting(value)
    if not pairs:
        return None, (f"{glibc_settings.kVariable}={value} sets no tunable: side B would run "
                      "as side A (--same runs both sides alike)")
    loader = glibc_settings.FindLoader(_RunsAs(program))
    if loader is None:
        return None, (f"no GNU dynamic loader here, so nothing can show whether "
                      f"{glibc_settings.kVariable} is in effect")
    refusal, _ = glibc_settings.ProgramReasons(program, loader)
    if refusal:
        return None, refusal
    try:
        version, _ = glibc_settings.LibraryVersion(loader)
        tunables = glibc_settings.ListTunables(loader)
        # Its range rule (strictly above the minimum) is the copy
        # thresholds'; the other tunables take their bounds too, and what
        # they hold under the setting is read below.
        ruled = [(name, text) for name, text in pairs
                 if name in glibc_settings.kShownThreshold or name not in tunables]
        reason = glibc_settings.RefusalReason(ruled, tunables, version)
        if reason:
            return None, reason
        defaults = glibc_settings.ListDiagnostics(loader)
        shown = glibc_settings.ListDiagnostics(loader, value)
        held = _TunablesUnder(loader, value)
    except glibc_settings.SettingsError as error:
        return None, f"cannot tell whether {glibc_settings.kVariable} is in effect: {error}"
    lines = []
    for name, text in pairs:
        if name in glibc_settings.kShownThreshold or name == glibc_settings.kHwcaps:
            reason = glibc_settings.EffectReason([(name, text)], defaults, shown, None, None)
            if reason:
                return None, reason
            changed = glibc_settings.ChangedFeatures(defaults, shown)
            key = glibc_settings.kShownThreshold.get(name)
            if key:
                lines.append(f"{name}={text}: {key} {defaults.get(key)} by default, "
                             f"{shown.get(key)} under the setting (ld.so --list-diagnostics)")
            else:
                lines.append(f"{name}={text}: changes {len(changed)} of the processor lines "
                             "of ld.so --list-diagnostics")
            continue
        default, now = tunables.get(name), held.get(name)
        if isinstance(default.value, int):
            try:
                wanted = int(text, 0)
            except ValueError:
                return None, f"{name}={text} is not a number"
            if not default.minimum <= wanted <= default.maximum:
                return None, (f"{name}={text} lies outside {default.minimum:#x}.."
                              f"{default.maximum:#x}, which the C library ignores")
            taken = now is not None and now.value == wanted
        else:
            wanted = text
            taken = now is not None and now.value == text
        if not taken:
            return None, (f"{name}={text} is not in effect (ld.so --list-tunables shows "
                          f"{_Shown(_Held(now))} under it)")
        if default.value == wanted:
            return None, f"{name}={text} is the default already"
        lines.append(f"{name}={text}: {_Shown(_Held(default))} by default, {_Held(now)} "
                     "under the setting (ld.so --list-tunables)")
    if _StaticallyLinked(program):
        lines.append(f"{program} is statically linked: its own copy of the C library reads "
                     f"{glibc_settings.kVariable} too; the check above is of this host's "
                     f"loader {loader} (glibc {version})")
    return lines, None
