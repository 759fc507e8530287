"""Tests of the robustness bench's counting of false reports and of its rate bound."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "robustness"))

from falsecount import Tally, episodes, file_reports, upper95  # noqa: E402


class EpisodesTest(unittest.TestCase):
    def test_reports_of_one_code_within_two_seconds_count_once(self):
        cases = [
            ("one report", [(0, 5)], [(0, 5)]),
            ("1.9 s apart", [(0, 5), (1900, 5)], [(0, 5)]),
            ("exactly 2 s apart", [(0, 5), (2000, 5)], [(0, 5)]),
            ("2.1 s apart", [(0, 5), (2100, 5)], [(0, 5), (2100, 5)]),
            # A chain of close reports is one report, however long it lasts.
            ("chain", [(0, 5), (1500, 5), (3000, 5), (4500, 5)], [(0, 5)]),
            ("two codes", [(0, 5), (100, 6)], [(0, 5), (100, 6)]),
            # Another code in between does not split one code's report in two.
            ("interleaved", [(0, 5), (500, 6), (1000, 5), (1500, 6)], [(0, 5), (500, 6)]),
        ]
        for name, events, want in cases:
            with self.subTest(name):
                self.assertEqual(episodes(events), want)


class TallyTest(unittest.TestCase):
    def setUp(self):
        self.t = Tally()
        self.t.add("a.wav", 3333, [(1000, 197), (1500, 197), (60000, 197), (90000, 12)])
        self.t.add("b.wav", 3333, [(5000, 197)])
        self.t.add("a.wav", 7, [(1000, 197)])
        self.t.add("b.wav", 7, [])

    def test_counts_per_key_code_and_file(self):
        self.assertEqual(self.t.decodes, 4)
        self.assertEqual(self.t.total(), 5)
        self.assertEqual(self.t.keys_hit(), 2)
        self.assertEqual(dict(self.t.per_file()), {
            (3333, 197, "a.wav"): 2, (3333, 197, "b.wav"): 1,
            (3333, 12, "a.wav"): 1, (7, 197, "a.wav"): 1})

    def test_repeated_pairs_are_per_key_and_list_every_place(self):
        # Code 197 under key 7 fires once only: a code shared by two keys is no repeat.
        self.assertEqual(self.t.repeated(), [
            ((3333, 197), [("a.wav", 1000), ("a.wav", 60000), ("b.wav", 5000)])])

    def test_no_reports(self):
        t = Tally()
        t.add("a.wav", 1, [])
        self.assertEqual((t.total(), t.keys_hit(), t.repeated()), (0, 0, []))


class FileReportsTest(unittest.TestCase):
    """The detector's file vote replayed from candidates (block, time_ms, code, t, crc_ok),
    with the vote threshold of payload 8 and CRC 4 (h = 2: a vote once more than 3 records
    are held, won by a code with 3)."""

    def reports(self, candidates, threshold=2.0):
        return file_reports(candidates, threshold, 2)

    def test_vote(self):
        cases = [
            ("three records wait for a fourth",
             [(0, 0, 5, 3, 1), (0, 0, 5, 3, 1), (0, 0, 5, 3, 1)], []),
            ("the fourth record brings the vote, reported at its block's time",
             [(0, 0, 5, 3, 1), (0, 0, 5, 3, 1), (0, 0, 5, 3, 1), (7, 1120, 9, 3, 1)], [(1120, 5)]),
            ("records far apart still add up",
             [(0, 0, 5, 3, 1), (100, 16000, 6, 3, 1), (200, 32000, 5, 3, 1), (900, 144000, 5, 3, 1)],
             [(144000, 5)]),
            ("two of each code: no winner",
             [(0, 0, 5, 3, 1), (0, 0, 5, 3, 1), (0, 0, 6, 3, 1), (0, 0, 6, 3, 1)], []),
            ("equal counts: the lowest code wins",
             [(0, 0, 6, 3, 1)] * 3 + [(0, 0, 4, 3, 1)] * 3, [(0, 4)]),
            ("below the threshold or failing the CRC: no record",
             [(0, 0, 5, 3, 1)] * 3 + [(1, 160, 5, 1.9, 1), (2, 320, 5, 9, 0)], []),
            ("a negative t counts by its size",
             [(0, 0, 5, -3, 1)] * 4, [(0, 5)]),
            ("the records start again after a win",
             [(0, 0, 5, 3, 1)] * 4 + [(1, 160, 5, 3, 1)] * 3 + [(2, 320, 5, 3, 1)], [(0, 5), (320, 5)]),
            ("a win drops the winner's records too",
             [(0, 0, 5, 3, 1)] * 4 + [(1, 160, 6, 3, 1)] * 3 + [(2, 320, 5, 3, 1)], [(0, 5), (320, 6)]),
        ]
        for name, candidates, want in cases:
            with self.subTest(name):
                self.assertEqual(self.reports(candidates), want)

    def test_timing_range(self):
        # A timing code wins silently and clears the records; without a range (the file
        # decodes' 1:0) every code is reported, 0 included.
        votes = [(0, 0, 0, 3, 1)] * 4 + [(1, 160, 5, 3, 1)] * 3
        self.assertEqual(file_reports(votes, 2.0, 2, (0, 0)), [])
        self.assertEqual(file_reports(votes, 2.0, 2, (1, 0)), [(0, 0)])
        self.assertEqual(self.reports(votes), [(0, 0)])

    def test_threshold_decides_which_candidates_count(self):
        candidates = [(0, 0, 5, 2.5, 1)] * 4
        self.assertEqual(self.reports(candidates, 2.5), [(0, 5)])
        self.assertEqual(self.reports(candidates, 2.6), [])


class BoundTest(unittest.TestCase):
    def test_poisson_upper_bound(self):
        # 95 % one-sided upper limits of a Poisson mean: half the chi-square quantile
        # of 0.95 at 2k + 2 degrees of freedom.
        for count, mean in [(0, 2.9957), (1, 4.7439), (2, 6.2958), (5, 10.5130), (16, 24.3012)]:
            with self.subTest(count=count):
                self.assertAlmostEqual(upper95(count, 1.0), mean, places=3)
                self.assertAlmostEqual(upper95(count, 72.0), mean / 72.0, places=5)

    def test_no_hours(self):
        with self.assertRaises(ValueError):
            upper95(0, 0.0)


if __name__ == "__main__":
    unittest.main()
