"""Counting of false reports for robustness.py: reports per key, code and file, the
key/code pairs that fire more than once, and the 95 % upper bound of the rate a count
allows."""

import collections
import math

# Reports of one code closer than this to the previous one count as one report.
MERGE_MS = 2000.0


def episodes(events):
    """Events (time_ms, code) in time order, with reports of one code closer than
    MERGE_MS to that code's previous report counted as one (the first of them is kept)."""
    out, last = [], {}
    for t, code in events:
        if code in last and t - last[code] <= MERGE_MS:
            last[code] = t
            continue
        out.append((t, code))
        last[code] = t
    return out


def poisson_cdf(k, mean):
    """P(X <= k) for X Poisson with the given mean."""
    term = total = math.exp(-mean)
    for i in range(1, k + 1):
        term *= mean / i
        total += term
    return total


def upper95(count, hours):
    """The 95 % upper confidence bound of a Poisson rate per hour, given `count` events in
    `hours` hours: the rate at which `count` or fewer events have a chance of 5 %
    (3.00 / hours for a count of 0)."""
    if hours <= 0:
        raise ValueError("no hours measured")
    lo, hi = 0.0, count + 10.0 * math.sqrt(count + 1) + 10.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if poisson_cdf(count, mid) > 0.05:
            lo = mid
        else:
            hi = mid
    return hi / hours


def describe(count, hours):
    """A count with the key-hours it covers and the bound it allows, for the tables."""
    bound = upper95(count, hours)
    return "%d in %.1f key-hours (95 %% bound %.3g per hour, one per %.1f hours)" % (
        count, hours, bound, 1.0 / bound)


class Tally:
    """False reports of many decodes, each of one file under one key."""

    def __init__(self):
        self.reports = collections.defaultdict(list)  # (key, code) -> [(file, time_ms)]
        self.decodes = 0

    def add(self, path, key, events):
        self.decodes += 1
        for t, code in episodes(events):
            self.reports[(key, code)].append((path, t))

    def total(self):
        return sum(len(v) for v in self.reports.values())

    def per_file(self):
        """{(key, code, file): reports} for every triple with a report."""
        out = collections.Counter()
        for (key, code), places in self.reports.items():
            for path, _ in places:
                out[(key, code, path)] += 1
        return out

    def repeated(self):
        """The (key, code) pairs with more than one report, most reports first, each with
        its places (file, time_ms) in order."""
        pairs = [(kc, sorted(p)) for kc, p in self.reports.items() if len(p) > 1]
        return sorted(pairs, key=lambda kp: (-len(kp[1]), kp[0]))

    def keys_hit(self):
        return len({key for key, _ in self.reports})


def file_reports(candidates, threshold, h, timing=(1, 0)):
    """The reports of a TVT2 file decode from s1probe's candidates of one file and key.

    candidates: (block, time_ms, code, t, crc_ok) in the detector's order (block by block,
    window and rotation within a block); a candidate becomes a record when its CRC holds
    and |t| reaches the threshold. After each block, as the detector's file decode does
    (no decay): with more than h + 1 records, the most frequent code (the lowest among
    equals) wins when it has more than h; a win is reported at the block's time unless
    its code is a timing code, and every record is dropped. Blocks without candidates
    change nothing, so they need not be listed. timing: the first and last timing code
    (a start above the stop: none, so that every code can be reported). Returns
    [(time_ms, code)]."""
    out, records = [], collections.Counter()
    held = 0
    i = 0
    while i < len(candidates):
        block, time_ms = candidates[i][0], candidates[i][1]
        while i < len(candidates) and candidates[i][0] == block:
            _, _, code, t, crc_ok = candidates[i]
            if crc_ok and abs(t) >= threshold and math.isfinite(t):
                records[code] += 1
                held += 1
            i += 1
        if held > h + 1:
            code, count = min(records.items(), key=lambda cc: (-cc[1], cc[0]))
            if count > h:
                if not timing[0] <= code <= timing[1]:
                    out.append((time_ms, code))
                records.clear()
                held = 0
    return out
