"""--band P, the band's half-width in percent, and --budget SECONDS, as
every command that decides reads them."""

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


def ParseBudget(text):
    """(seconds, None), or (None, why) for a text that is not a finite count
    of seconds above 0."""
    try:
        seconds = float(text)
    except (TypeError, ValueError):
        seconds = -1.0
    if not 0 < seconds < float("inf"):
        return None, f"--budget wants seconds above 0, not '{text}'"
    return seconds, None
