"""The environment that stops the wall clock of a test's programs at one moment, through the
LD_PRELOAD library of tests/support/frozen_clock.c (named by FROZEN_CLOCK)."""
import calendar
import os

LIBRARY = os.path.abspath(os.environ.get("FROZEN_CLOCK", "")) if os.environ.get("FROZEN_CLOCK") else ""


def frozen_at(moment):
    """Variables for a program whose clock reads `moment` (a naive datetime in UTC) all the time."""
    if not os.path.exists(LIBRARY):
        raise RuntimeError(f"FROZEN_CLOCK must name the built library (got {LIBRARY!r})")
    seconds = calendar.timegm(moment.timetuple())
    env = {"LD_PRELOAD": LIBRARY, "FROZEN_CLOCK_AT": f"{seconds}.{moment.microsecond:06d}",
           "TZ": "UTC"}
    # Under the sanitizers the preloaded library comes before their runtime, which they allow only
    # when told.
    asan = os.environ.get("ASAN_OPTIONS")
    if asan is not None:
        env["ASAN_OPTIONS"] = asan + ":verify_asan_link_order=0"
    return env
