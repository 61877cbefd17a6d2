"""The block sizes that the program and the lab measure, and how they are
labelled: the program's own labels (32B, 1KB, 16MB, as in its results files)
and exact sizes (36608 KiB, not 35MB) for anything else."""

kSizes = tuple(32 << k for k in range(20))
kGiB = float(1 << 30)


def SizeLabel(size):
    """The program's own labels: 32B, 1KB, 16MB."""
    if size >= 1 << 20:
        return f"{size >> 20}MB"
    if size >= 1 << 10:
        return f"{size >> 10}KB"
    return f"{size}B"


kSizeLabels = tuple(SizeLabel(s) for s in kSizes)


def ExactSize(size):
    """Whole MiB or KiB when exact, else bytes: 36608 KiB, 4 KiB, 100 B."""
    for unit, shift in (("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} B"


def Quantity(bytes_):
    """An amount of bytes with two decimals of the largest unit it reaches: 1.50 KiB."""
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if bytes_ >= scale:
            return f"{bytes_ / scale:.2f} {unit}"
    return f"{bytes_} B"
