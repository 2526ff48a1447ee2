#!/usr/bin/python3
"""DateAdd against independent calendar implementations.

Random cases go through the date_add_driver program (given as the first argument) and are compared
with Python's datetime plus dateutil's relativedelta for start dates on the Gregorian side
(1582-10-05 and later) and with convertdate's Julian calendar for start dates up to 1582-10-04.
A result after 9999-12-31 is expected as 9999-12-31; cases whose result falls before year 1 are
left out. Set DATE_ADD_SEED to repeat a run with another seed.
"""

import datetime
import os
import random
import subprocess
import sys
import unittest

from convertdate import julian
from dateutil.relativedelta import relativedelta

DRIVER = None
CASES = 100_000
DEFAULT_SEED = 20240405
SWITCH = (1582, 10, 5)
LAST = "99991231"
RANGES = {"D": 20_000, "M": 1_200, "A": 600}


def is_julian(y, m, d):
    return (y, m, d) < SWITCH


def month_length(y, m):
    if is_julian(y, m, 1):
        return julian.month_length(y, m)
    if m == 12:
        return 31
    return (datetime.date(y, m + 1, 1) - datetime.date(y, m, 1)).days


def random_start(rng):
    """A valid start date; month ends, 29 February and the weeks around the switch come often."""
    kind = rng.random()
    if kind < 0.05:
        y, m = rng.choice([(1582, 9), (1582, 10), (1582, 11)])
        return y, m, rng.randint(1, month_length(y, m))
    if kind < 0.20:
        while True:
            y = rng.randint(1, 2499) * 4
            if is_julian(y, 2, 29) or y % 100 != 0 or y % 400 == 0:
                return y, 2, 29
    y, m = rng.randint(1, 9999), rng.randint(1, 12)
    if kind < 0.55:
        return y, m, month_length(y, m)
    return y, m, rng.randint(1, month_length(y, m))


def expected(y, m, d, amount, unit):
    """The YYYYMMDD result, or None when it lies before year 1."""
    letter = unit.upper()
    if letter in "MA":
        months = amount if letter == "M" else 12 * amount
        ty, tm0 = divmod(y * 12 + (m - 1) + months, 12)
        if ty > 9999:
            return LAST
        if ty < 1:
            return None
        if is_julian(y, m, d):
            ry, rm = ty, tm0 + 1
            rd = min(d, julian.month_length(ry, rm))
        else:
            delta = relativedelta(months=amount) if letter == "M" else relativedelta(years=amount)
            r = datetime.date(y, m, d) + delta
            ry, rm, rd = r.year, r.month, r.day
    elif is_julian(y, m, d):
        ry, rm, rd = julian.from_jd(julian.to_jd(y, m, d) + amount)
        if ry < 1:
            return None
    else:
        ordinal = datetime.date(y, m, d).toordinal() + amount
        if ordinal > datetime.date.max.toordinal():
            return LAST
        if ordinal < 1:
            return None
        r = datetime.date.fromordinal(ordinal)
        ry, rm, rd = r.year, r.month, r.day
    return "%04d%02d%02d" % (ry, rm, rd)


class DateAddDifferential(unittest.TestCase):
    def test_random_cases_agree(self):
        seed = int(os.environ.get("DATE_ADD_SEED", DEFAULT_SEED))
        print("date_add_differential: seed %d" % seed, flush=True)
        rng = random.Random(seed)
        lines, wanted = [], []
        units = ["D", "d", "M", "m", "A", "a"]
        while len(lines) < CASES:
            y, m, d = random_start(rng)
            unit = rng.choice(units)
            span = RANGES[unit.upper()]
            amount = rng.randint(-span, span)
            result = expected(y, m, d, amount, unit)
            if result is None:
                continue
            lines.append("%04d%02d%02d %d %s" % (y, m, d, amount, unit))
            wanted.append(result)

        run = subprocess.run([DRIVER], input="\n".join(lines) + "\n", capture_output=True,
                             text=True, check=True)
        got = run.stdout.split()
        self.assertEqual(len(got), len(lines), "the driver answered a different number of cases")
        mismatches = [(case, want, have) for case, want, have in zip(lines, wanted, got)
                      if want != have]
        julian_cases = sum(1 for case in lines if case[:8] < "15821005")
        saturated = sum(1 for want in wanted if want == LAST)
        print("date_add_differential: %d cases (%d Julian-rule starts, %d saturated), %d mismatches"
              % (len(lines), julian_cases, saturated, len(mismatches)))
        for case, want, have in mismatches[:20]:
            print("  %s: expected %s, got %s" % (case, want, have))
        self.assertEqual(mismatches, [], "seed %d" % seed)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: date_add_differential.py DATE_ADD_DRIVER [unittest options]")
    DRIVER = sys.argv.pop(1)
    unittest.main()
