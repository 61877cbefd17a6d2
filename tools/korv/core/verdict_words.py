"""The four words a comparison says of an interval of a ratio B/A, against a
band of half-width h around 1 (default 5%, so 0.95-1.05; its edges belong to
the band):
  faster / slower  the whole interval lies outside the band, strictly beyond
                   one edge;
  same             the whole interval lies inside the band;
  cannot tell      it straddles an edge (or touches one from outside).
`same` is thus never said of an interval like [0.83, 0.95]: it is shown,
never assumed. Every tool takes its words from here.
"""

kBand = 0.05
kFaster, kSlower, kSame = "faster", "slower", "same"
kCannotTell = "cannot tell"


def Band(halfWidth=kBand):
    """The band (low, high) of `same` around 1."""
    if not 0 <= halfWidth < 1:
        raise ValueError(f"a band's half-width lies in [0, 1), not {halfWidth}")
    return 1.0 - halfWidth, 1.0 + halfWidth


def Verdict(low, high, halfWidth=kBand, higherIsFaster=False):
    """The word for the interval [low, high] of a ratio B/A: of times by
    default (above 1 is slower), of rates with higherIsFaster."""
    bandLow, bandHigh = Band(halfWidth)
    if low > bandHigh:
        return kFaster if higherIsFaster else kSlower
    if high < bandLow:
        return kSlower if higherIsFaster else kFaster
    if low >= bandLow and high <= bandHigh:
        return kSame
    return kCannotTell


def BandPhrase(halfWidth=kBand):
    """The band as a table says it: 0.95-1.05."""
    low, high = Band(halfWidth)
    return f"{low:.4g}-{high:.4g}"
