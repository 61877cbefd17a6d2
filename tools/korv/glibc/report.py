"""The C library's lines of a host report: its version, the memcpy and
memmove it chose and the thresholds in effect, as the lab and scripts/tune
print them beside the kernel's and CPUID's cache sizes."""

import os

from korv.glibc import settings as gs
from korv.core.sizes import ExactSize


def Facts(probe=None):
    """glibc_settings.HostFacts of this host's C library, or {"error": why};
    without a probe the routines are not named."""
    loader = gs.FindLoader()
    if loader is None:
        return {"error": "no GNU dynamic loader on this host"}
    try:
        return gs.HostFacts(loader, probe if probe and os.access(probe, os.X_OK) else None)
    except gs.SettingsError as e:
        return {"error": str(e)}


def _Bytes(value):
    return "not shown" if value is None else f"{ExactSize(value)} ({value:#x})"


def Lines(facts):
    """The report's lines; none when the facts were not taken."""
    if not facts:
        return []
    if "error" in facts:
        return [f"C library: not known ({facts['error']})"]
    routines = facts.get("routines") or {}
    chosen = ", ".join(f"{r} runs {name}" for r, name in sorted(routines.items())) or \
        "its memcpy not named (libc_copy_probe not built)"
    thresholds = facts.get("thresholds", {})
    return [f"C library: {facts.get('build')} (glibc {facts.get('version')}); {chosen}",
            f"Its copy thresholds: rep movsb from {_Bytes(thresholds.get(gs.kRepMovsbThreshold))} "
            f"up to {_Bytes(facts.get('rep_movsb_stop_threshold'))}, non-temporal stores from "
            f"{_Bytes(thresholds.get(gs.kNonTemporalThreshold))}; derived from a shared cache "
            f"of {_Bytes(facts.get('shared_cache_size'))} and a data cache of "
            f"{_Bytes(facts.get('data_cache_size'))} (ld.so --list-diagnostics)"]
