"""--band P, the band's half-width in percent, as every command reads it."""

from korv.core import verdict_words

kHelp = (f"--band P: `same` only when the whole interval lies within 1 +- P% "
         f"(default {100 * verdict_words.kBand:g})")


def Parse(text):
    """(half-width, None), or (None, why) for a text that is not a percentage
    from 0 up to below 100."""
    try:
        percent = float(text)
    except (TypeError, ValueError):
        return None, f"--band wants a percentage such as 5, not '{text}'"
    if not 0 <= percent < 100:
        return None, f"--band wants a percentage from 0 up to below 100, not {text}"
    return percent / 100.0, None
