"""What else the host was doing during a lab run, and the settings that move
copy figures: processor time from /proc/stat, load averages, the frequency
governor, transparent huge pages, address-space randomisation and the exact
cache sizes the kernel lists."""

import os

kBusyShare = 0.05  # other processes' share of the allowed processors' time
kStatFields = ("user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal")


def _Read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def ParseStat(text, cpus):
    """{cpu: {field: ticks}} for the listed processors from /proc/stat's text."""
    times = {}
    for line in text.splitlines():
        words = line.split()
        if not words or not words[0].startswith("cpu") or words[0] == "cpu":
            continue
        cpu = int(words[0][3:])
        if cpu in cpus:
            values = [int(w) for w in words[1:1 + len(kStatFields)]]
            values += [0] * (len(kStatFields) - len(values))
            times[cpu] = dict(zip(kStatFields, values))
    return times


def Snapshot(cpus):
    """The processor times of cpus and the load averages, now."""
    load = (_Read("/proc/loadavg") or "").split()[:3]
    return {"stat": ParseStat(_Read("/proc/stat") or "", set(cpus)), "loadavg": load}


def OtherShare(before, after, cpus, ownSeconds, ticksPerSecond):
    """(share of other processes, share of steal) in the processors' time
    between two snapshots, given the processor seconds the lab itself used
    on them. Busy time is all but idle and iowait; steal is time the
    hypervisor gave to other guests, and counts as taken by others."""
    total = busy = steal = 0
    for cpu in cpus:
        a, b = before["stat"].get(cpu), after["stat"].get(cpu)
        if a is None or b is None:
            continue
        delta = {k: b[k] - a[k] for k in kStatFields}
        total += sum(delta.values())
        busy += sum(delta.values()) - delta["idle"] - delta["iowait"]
        steal += delta["steal"]
    if total <= 0:
        return None, None
    others = max(0.0, busy - ownSeconds * ticksPerSecond) / total
    return min(others, 1.0), steal / total


def Governor(cpu):
    return _Read(f"/sys/devices/system/cpu/cpu{cpu}/cpufreq/scaling_governor")


def HugePages():
    """The bracketed choice of the kernel's transparent huge page settings."""
    def Chosen(name):
        text = _Read(f"/sys/kernel/mm/transparent_hugepage/{name}")
        if text and "[" in text:
            return text[text.index("[") + 1:text.index("]")]
        return text
    return {"enabled": Chosen("enabled"), "defrag": Chosen("defrag")}


def AddressRandomisation():
    value = _Read("/proc/sys/kernel/randomize_va_space")
    return int(value) if value and value.isdigit() else None


def KernelCaches(cpu):
    """The caches of one processor as sysfs lists them, sizes in bytes."""
    caches = []
    base = f"/sys/devices/system/cpu/cpu{cpu}/cache"
    try:
        names = sorted(n for n in os.listdir(base) if n.startswith("index"))
    except OSError:
        return caches
    kUnits = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    for name in names:
        size = _Read(f"{base}/{name}/size") or ""
        level = _Read(f"{base}/{name}/level")
        if not size or not level:
            continue
        scale = kUnits.get(size[-1], 1)
        digits = size[:-1] if size[-1] in kUnits else size
        if not digits.isdigit():
            continue
        caches.append({"level": int(level), "type": _Read(f"{base}/{name}/type") or "?",
                       "bytes": int(digits) * scale,
                       "shared_cpu_list": _Read(f"{base}/{name}/shared_cpu_list") or ""})
    return caches


def Settings(cpu):
    return {"governor": Governor(cpu), "transparent_hugepages": HugePages(),
            "randomize_va_space": AddressRandomisation(), "kernel_caches": KernelCaches(cpu)}
