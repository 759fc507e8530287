#!/usr/bin/env python3
"""Robustness benchmark of both watermark schemes on a folder of unmarked WAV files.

    python3 bench/robustness/robustness.py CORPUS_DIR [options]

Runs the built wmbench (file jobs through the processing controller, live decodes through
the engine's live path) in parallel over files and prints one markdown table per measure:

  false   false reports on the unmarked files under several keys, file and live decode;
  detect  marked excerpts (several codes and keys), the share of messages (TVT1) or 2 s
          windows (TVT2) found with the right code, and wrong codes, per attack;
  level   the mark's SNR, and its level against the music per third-octave band;
  sweep   TVT2 false reports in file decodes at several p-values from one analysis per
          file (s1probe's statistics, the detector's vote replayed), per --frame and --crc.

Everything it writes goes to --work (default: a folder under /tmp), which can be removed
afterwards. bench/robustness/setup.sh installs the tools and writes a corpus.
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import zlib

from falsecount import Tally, describe, file_reports

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The built-in document's lists and timing range, as the live detector uses them.
LIVE_LISTS = "/200,201,202,203,204/200"
LIVE_TIMING = "100:199"
# File decodes: an empty timing range (start above stop), so that every code, 0 included,
# can be reported.
FILE_TIMING = "1:0"
# Codes and keys of the marked copies: plain codes, outside the timing range and the
# event list, so that file and live decoders report them as they are.
MARKS = [(12345, 7), (1, 42), (987654, 230), (31415926, 99)]
# Keys of the false-report figures: a few chosen by hand, then keys spread over 32 bits.
FALSE_KEYS = [12345, 1, 2, 777, 4242, 65535, 987654, 31415926, 2718281, 161803, 3333] + [
    (i * 2654435761) % 4294967291 for i in range(1, 54)]
WORK_RATE = 48000

ATTACKS = [
    ("none", "no attack"),
    ("mp3-128", "MP3 128 kbps"),
    ("mp3-64", "MP3 64 kbps"),
    ("ogg-q3", "Ogg Vorbis q3"),
    ("resample", "resampling 44.1 → 48 → 44.1 kHz"),
    ("vol-6", "−6 dB"),
    ("noise-30", "white noise −30 dB"),
    ("noise-20", "white noise −20 dB"),
    ("trim", "first 1.234 s cut"),
    ("speed", "speed +2 %"),
    ("lp7k", "7 kHz low-pass"),
    ("lp3k", "3 kHz low-pass"),
    ("reverb", "reverb"),
    ("speaker", "loudspeaker → microphone, file decode"),
    ("speaker-live", "loudspeaker → microphone, live decode"),
    ("end-cut", "file ends 0.10 to 0.30 s after its last whole message"),
    ("none-live", "no attack, live decode"),
]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.strip()[-400:]))
    return r.stdout


def duration(path):
    return float(run(["soxi", "-D", path]).strip())


def rate_of(path):
    return int(run(["soxi", "-r", path]).strip())


def rms_db(path):
    out = subprocess.run(["sox", path, "-n", "stats"], stderr=subprocess.PIPE, text=True).stderr
    m = re.search(r"^RMS lev dB\s+(-?[\d.]+|-inf)", out, re.M)
    return float(m.group(1)) if m and m.group(1) != "-inf" else -120.0


class Bench:
    def __init__(self, args):
        self.a = args
        self.wmbench = os.path.join(args.build, "bench", "wmbench", "wmbench")
        self.marklevel = os.path.join(args.build, "bench", "robustness", "marklevel")
        self.probe_tool = os.path.join(args.build, "bench", "robustness", "s1probe")
        self.work = args.work or tempfile.mkdtemp(prefix="robustness-")
        os.makedirs(self.work, exist_ok=True)
        self.material = {}
        self._excerpts = None
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
        self.files = sorted(os.path.join(args.corpus, f) for f in os.listdir(args.corpus)
                            if f.lower().endswith(".wav") and not f.startswith("."))
        if not self.files:
            sys.exit("robustness.py: no WAV files in %s" % args.corpus)

    def cached(self, name, make):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            # A part file of this process alone: two runs may share --work.
            part = "%s.%d.part.wav" % (path, os.getpid())
            make(part)
            os.replace(part, path)
        return path

    def settings(self, scheme):
        s = ["--scheme", str(scheme), "--payload", "8", "--alpha", str(self.a.alpha)]
        if scheme == 1:
            s += ["--crc", str(self.a.crc), "--pvalue", str(self.a.pvalue), "--frame", str(self.a.frame)]
        return s

    def tag(self, scheme, with_detector=True):
        t = "s%d-a%s" % (scheme, self.a.alpha)
        if not self.a.original_rate:
            t += "-w%d" % WORK_RATE
        if scheme == 1:
            t += "-c%d-n%d" % (self.a.crc, self.a.frame)
            if with_detector:
                t += "-p%s" % self.a.pvalue
        return t

    # -- decoding ---------------------------------------------------------------------
    def decode(self, scheme, path, key, live):
        cmd = [self.wmbench, "decode", path] + self.settings(scheme) + ["--key", str(key)]
        if live:
            # The live detector takes mono at the working rate, as a sound device gives it.
            cmd += ["--live", "--lists", LIVE_LISTS, "--timing", LIVE_TIMING, "--rate", str(WORK_RATE)]
        else:
            cmd += ["--via-controller", "--rate", str(WORK_RATE), "--timing", FILE_TIMING]
        events = []
        for line in run(cmd).splitlines():
            m = re.match(r'event kind=(\d) time_ms=(-?[\d.]+) value=\S+ code=(\d+) text="(.*)"$', line)
            if not m:
                continue
            kind, t, code, text = int(m.group(1)), float(m.group(2)), int(m.group(3)), m.group(4)
            # Detections (kind 0, empty text or TVT1's "B = n") and locks onto an event code.
            if (kind == 0 and (text == "" or text.startswith("B = "))) or kind == 2:
                events.append((t, code))
        return events

    # -- false reports ----------------------------------------------------------------
    def mono48(self, path):
        name = "unmarked-%s.wav" % os.path.splitext(os.path.basename(path))[0]
        return self.cached(name, lambda out: run(["sox", "-q", path, "-b", "16", "-c", "1", out,
                                                  "rate", str(WORK_RATE)]))

    def false_cache(self, scheme, path, key, live):
        tag = "s0" if scheme == 0 else "s1-c%d-n%d-p%s" % (self.a.crc, self.a.frame, self.a.pvalue)
        if not live:
            tag += "-t" + FILE_TIMING.replace(":", "_")
        name = "false-%s-%s-%d-%s.json" % (tag, "live" if live else "file", key, os.path.basename(path)[:-4])
        return os.path.join(self.work, "false", name)

    def false_decode(self, scheme, path, key, live):
        """The reports of one decode of an unmarked file, kept in --work as JSON, so that
        a later run with the same detector settings reads them instead of decoding."""
        cache = self.false_cache(scheme, path, key, live)
        if os.path.exists(cache):
            with open(cache) as f:
                return [tuple(e) for e in json.load(f)]
        events = self.decode(scheme, path, key, live)
        os.makedirs(os.path.dirname(cache), exist_ok=True)
        with open(cache + ".part", "w") as f:
            json.dump(events, f)
        os.replace(cache + ".part", cache)
        return events

    def false_reports(self, schemes):
        files = list(self.pool.map(self.mono48, self.files))
        lengths = dict(zip(files, self.pool.map(duration, files)))
        keys = FALSE_KEYS[:self.a.keys]
        all_jobs, per = self.false_jobs(files)
        rows, repeats = [], []
        for scheme in schemes:
            for live in [m == "live" for m in self.a.false_decodes.split(",")]:
                jobs = all_jobs
                if self.a.done_only:
                    jobs = [j for j in jobs if os.path.exists(self.false_cache(scheme, j[0], j[1], live))]
                hours = sum(lengths[f] for f, _ in jobs) / 3600
                tally = Tally()
                decoded = self.pool.map(lambda fk: self.false_decode(scheme, fk[0], fk[1], live), jobs)
                for (f, key), events in zip(jobs, decoded):
                    tally.add(os.path.basename(f), key, events)
                codes = sorted({code for _, code in tally.reports})
                rows.append((scheme, live, tally, codes, hours, len(jobs)))
                repeats.append((scheme, live, tally.repeated()))
        print("\n### False reports on unmarked audio (%s)\n" % self.describe(schemes))
        print("%d files, %.2f hours of audio, each under %d of %d keys%s.\n" % (
            len(files), sum(lengths.values()) / 3600, per, len(keys),
            " (only the decodes already done)" if self.a.done_only else ""))
        print("| Scheme | Decode | Decodes | False reports | Keys with a false report | Codes |")
        print("|---|---|---|---|---|---|")
        for scheme, live, tally, codes, hours, decodes in rows:
            print("| TVT%d | %s | %d | %s | %d of %d | %s |" % (
                scheme + 1, "live" if live else "file", decodes, describe(tally.total(), hours),
                tally.keys_hit(), len(keys),
                ", ".join(map(str, codes[:8])) + (" …" if len(codes) > 8 else "")))
        for scheme, live, pairs in repeats:
            if not pairs:
                continue
            print("\nTVT%d, %s decode: key/code pairs reported more than once\n" % (
                scheme + 1, "live" if live else "file"))
            print("| Key | Code | Reports | Where (file at s) |")
            print("|---|---|---|---|")
            for (key, code), places in pairs:
                where = "; ".join("%s at %.1f" % (f, t / 1000) for f, t in places)
                print("| %d | %d | %d | %s |" % (key, code, len(places), where))
        sys.stdout.flush()

    def false_jobs(self, files):
        """(file, key) pairs: each file under --keys-per-file consecutive keys (mod the key
        count), starting at one its name chooses, so that adding files to the corpus
        changes no other file's keys."""
        keys = FALSE_KEYS[:self.a.keys]
        per = min(len(keys), self.a.keys_per_file or len(keys))
        first = {f: zlib.crc32(os.path.basename(f).encode()) % len(keys) for f in files}
        return [(f, keys[(first[f] + j) % len(keys)]) for j in range(per) for f in files], per

    def probe(self, path, keys):
        """s1probe's candidates of one file under the keys: {key: [(block, time_ms, code, t,
        crc_ok)]} and the thresholds {p-value: t}; the output is kept in --work."""
        name = "probe-c%d-n%d-%s.txt" % (self.a.crc, self.a.frame, os.path.basename(path)[:-4])
        cache = os.path.join(self.work, "false", name)
        want = ",".join(map(str, sorted(keys)))
        text = None
        if os.path.exists(cache):
            with open(cache) as f:
                text = f.read()
            if not text.startswith("# keys " + want + "\n"):
                text = None
        if text is None:
            text = "# keys %s\n" % want + run([self.probe_tool, path, want, "--frame", str(self.a.frame),
                                                "--crc", str(self.a.crc)])
            os.makedirs(os.path.dirname(cache), exist_ok=True)
            with open(cache + ".part", "w") as f:
                f.write(text)
            os.replace(cache + ".part", cache)
        cands = {k: [] for k in keys}
        thresholds = {}
        for line in text.splitlines():
            if line.startswith("cand "):
                v = dict(kv.split("=", 1) for kv in line.split()[1:])
                cands[int(v["key"])].append((int(v["block"]), float(v["time_ms"]), int(v["code"]),
                                             float(v["t"]), v["crc"] == "1"))
            elif line.startswith("threshold "):
                v = dict(kv.split("=", 1) for kv in line.split()[1:])
                thresholds[float(v["pvalue"])] = float(v["t"])
        return cands, thresholds

    def sweep(self):
        files = list(self.pool.map(self.mono48, self.files))
        lengths = dict(zip(files, self.pool.map(duration, files)))
        jobs, per = self.false_jobs(files)
        by_file = {}
        for f, key in jobs:
            by_file.setdefault(f, []).append(key)
        probed = dict(zip(by_file, self.pool.map(lambda f: self.probe(f, by_file[f]), by_file)))
        hours = sum(lengths[f] for f, _ in jobs) / 3600
        totalBits = 8 + self.a.crc
        h = (totalBits >> 3) + 2 - (self.a.crc >> 2)
        pvalues = [float(p) for p in self.a.sweep_pvalues.split(",")]
        # The file decode's timing range (empty) and the live decode's (the built-in 100-199,
        # whose codes a live decode never reports unless locked onto an event code).
        live_timing = tuple(int(x) for x in LIVE_TIMING.split(":"))
        file_timing = tuple(int(x) for x in FILE_TIMING.split(":"))
        print("\n### TVT2 false reports by p-value (CRC %d, N %d, payload 8)\n" % (self.a.crc, self.a.frame))
        print("%d files, %.2f hours of audio, each under %d of %d keys; the detector's vote replayed"
              " from s1probe's statistics.\n" % (len(files), sum(lengths.values()) / 3600, per, self.a.keys))
        print("| p-value | t threshold | File decode | Keys | Live decode | Keys | Pairs reported more than once (file) |")
        print("|---|---|---|---|---|---|---|")
        tallies = {}
        for p in pvalues:
            file_tally, live_tally = Tally(), Tally()
            for f, key in jobs:
                cands, thresholds = probed[f]
                file_tally.add(os.path.basename(f), key, file_reports(cands[key], thresholds[p], h, file_timing))
                live_tally.add(os.path.basename(f), key, file_reports(cands[key], thresholds[p], h, live_timing))
            tallies[p] = file_tally
            pairs = file_tally.repeated()
            print("| %g | %.3f | %s | %d | %s | %d | %s |" % (
                p, thresholds[p], describe(file_tally.total(), hours), file_tally.keys_hit(),
                describe(live_tally.total(), hours), live_tally.keys_hit(),
                ", ".join("%d/%d ×%d" % (k, c, len(w)) for (k, c), w in pairs[:6]) + (" …" if len(pairs) > 6 else "")))
        for p in pvalues:
            if tallies[p].total():
                print("\np-value %g, file decode: every false report by key and code\n" % p)
                print("| Key | Code | Reports | Where (file at s) |")
                print("|---|---|---|---|")
                for (key, code), places in sorted(tallies[p].reports.items(), key=lambda kv: (-len(kv[1]), kv[0])):
                    print("| %d | %d | %d | %s |" % (key, code, len(places),
                                                    "; ".join("%s at %.1f" % (f, t / 1000) for f, t in sorted(places))))
        sys.stdout.flush()

    # -- marked copies and attacks ----------------------------------------------------
    def excerpts(self):
        """The excerpts and their (key, code) pairs, chosen and cut on the first call."""
        if self._excerpts is None:
            self._excerpts = self.choose_excerpts()
        return self._excerpts

    def choose_excerpts(self):
        if self.a.excerpts <= 0:
            # Every file: whole, or one excerpt of each (from 30 s in where it is long enough).
            out = []
            for i, f in enumerate(self.files):
                length = self.a.excerpt_seconds
                kind = os.path.basename(f).split("-")[0]
                if length > 0 and duration(f) > length:
                    start = 30.0 if duration(f) >= 30.0 + length else 0.0
                    f = self.cached("every-%gs-%s" % (length, os.path.basename(f)), lambda p, f=f, s=start: run(
                        ["sox", "-q", f, p, "trim", str(s), str(length)]))
                self.material[f] = kind
                out.append((f, MARKS[i % len(MARKS)]))
            return out
        # One file of each sample rate and channel count first, then files spread over the
        # rest of the corpus; one excerpt each, from 30 s in.
        formats, chosen = set(), []
        long_enough = [f for f in self.files if duration(f) >= self.a.excerpt_seconds]
        for f in long_enough:
            form = (rate_of(f), run(["soxi", "-c", f]).strip())
            if form not in formats:
                formats.add(form)
                chosen.append(f)
        rest = [f for f in long_enough if f not in chosen]
        want = max(0, self.a.excerpts - len(chosen))
        chosen += [rest[int(i * len(rest) / want)] for i in range(want)] if rest and want else []
        chosen = chosen[:self.a.excerpts]
        out = []
        for i, f in enumerate(chosen):
            length = self.a.excerpt_seconds
            start = 30.0 if duration(f) >= 30.0 + length else 0.0
            name = "orig-%gs-%02d.wav" % (length, i)
            # Material: the corpus file name up to its first "-" (music, speech, ...).
            self.material[os.path.join(self.work, name)] = os.path.basename(f).split("-")[0]
            out.append((self.cached(name, lambda p, f=f, s=start: run(
                ["sox", "-q", f, p, "trim", str(s), str(length)])), MARKS[i % len(MARKS)]))
        return out

    def encode(self, scheme, original, key, code):
        name = "%s-%s.wav" % (self.tag(scheme, False), os.path.basename(original)[:-4])

        def make(part):
            text = run([self.wmbench, "encode", original, part] + self.settings(scheme) +
                       ["--key", str(key), "--codes", str(code), "--kind", "1", "--via-controller",
                        "--rate", str(WORK_RATE)] + ([] if self.a.original_rate else ["--work-rate-output"]))
            # The encoder's events, for message_seconds; written before the copy is in place.
            with open(os.path.join(self.work, name) + ".log", "w") as f:
                f.write(text)

        return self.cached(name, make)

    def message_starts(self, marked):
        """TVT1: where the encoder began each message, in seconds (from its events)."""
        with open(marked + ".log") as f:
            return [float(m.group(1)) / 1000.0 for m in re.finditer(
                r'time_ms=([\d.]+) value=\S+ code=\d+ text="Processing window', f.read())]

    def message_seconds(self, scheme, marked):
        if scheme == 1:
            return 2.0
        times = self.message_starts(marked)
        return times[1] - times[0]

    def end_cut(self, marked):
        """TVT1: where end-cut ends a marked copy, and the whole messages before that. The
        message ends are the next message's start (the last one's start plus a message);
        the cut falls 0.10 to 0.30 s after the last end that leaves room, chosen by name."""
        starts = self.message_starts(marked)
        ends = starts[1:] + [starts[-1] + self.message_seconds(0, marked)]
        ends = [e for e in ends if e + 0.30 <= duration(marked)]
        after = 0.10 + 0.05 * (zlib.crc32(os.path.basename(marked).encode()) % 5)
        return ends[-1] + after, len(ends)

    def attack(self, marked, name):
        base = marked[:-4]
        out = "%s.%s.wav" % (base, name)
        if name == "none" or os.path.exists(out):
            return marked if name == "none" else out
        rate = rate_of(marked)
        part = out + ".part.wav"
        tmp = out + ".tmp"
        if name.startswith("mp3-"):
            run(["lame", "--quiet", "-b", name[4:], marked, tmp + ".mp3"])
            run(["lame", "--quiet", "--decode", tmp + ".mp3", tmp + ".wav"])
            run(["sox", "-q", tmp + ".wav", part, "rate", str(rate)])
            os.remove(tmp + ".mp3"), os.remove(tmp + ".wav")
        elif name == "ogg-q3":
            run(["oggenc", "-Q", "-q", "3", "-o", tmp + ".ogg", marked])
            run(["oggdec", "-Q", "-o", part, tmp + ".ogg"])
            os.remove(tmp + ".ogg")
        elif name == "resample":
            via = 48000 if rate != 48000 else 44100
            run(["sox", "-q", marked, tmp + ".wav", "rate", str(via)])
            run(["sox", "-q", tmp + ".wav", part, "rate", str(rate)])
            os.remove(tmp + ".wav")
        elif name == "vol-6":
            run(["sox", "-q", marked, part, "vol", "-6dB"])
        elif name.startswith("noise-"):
            add_noise(marked, part, -float(name[6:]), tmp)
        elif name == "trim":
            run(["sox", "-q", marked, part, "trim", "1.234"])
        elif name == "speed":
            run(["sox", "-q", marked, part, "speed", "1.02", "rate", str(rate)])
        elif name in ("lp7k", "lp3k"):
            run(["sox", "-q", marked, part, "sinc", "-%d" % (7000 if name == "lp7k" else 3000)])
        elif name == "reverb":
            run(["sox", "-q", marked, part, "reverb", "50", "50", "100"])
        elif name == "none-live":
            # A sound device hands the live detector mono at the working rate.
            run(["sox", "-q", marked, part, "remix", "-", "rate", str(WORK_RATE)])
        elif name == "end-cut":
            run(["sox", "-q", marked, part, "trim", "0", "%.6f" % self.end_cut(marked)[0]])
        elif name in ("speaker", "speaker-live"):
            # Loudspeaker and microphone: band-limited, a room, a clock 300 ppm fast, noise.
            run(["sox", "-q", marked, tmp + ".wav", "remix", "-", "highpass", "150", "sinc", "-7000",
                 "reverb", "40", "50", "60", "speed", "1.0003", "rate", str(WORK_RATE)])
            add_noise(tmp + ".wav", part, -30.0, tmp + ".n")
            os.remove(tmp + ".wav")
        else:
            raise ValueError(name)
        os.replace(part, out)
        return out

    def detect_one(self, scheme, original, key, code, attack):
        marked = self.encode(scheme, original, key, code)
        path = self.attack(marked, attack)
        live = attack.endswith("-live")
        events = self.decode(scheme, path, key, live)
        length = self.message_seconds(scheme, marked)
        whole = int(duration(original) / length + 1e-9)
        if scheme == 0:
            # Messages: every complete message the encoder wrote; cutting the start loses one.
            expected = whole - (1 if attack == "trim" else 0)
            if attack == "end-cut":
                expected = self.end_cut(marked)[1]
            right = min(expected, sum(1 for _, c in events if c == code))
            wrong = sum(1 for _, c in events if c != code)
            if wrong:
                sys.stderr.write("wrong codes in %s (%s, code %d): %s\n" % (os.path.basename(path), attack, code, ", ".join(
                    "%d at %.2f s" % (c, t / 1000) for t, c in events if c != code)))
        else:
            # 2 s windows of the decoded file that hold a report of the right code.
            expected = int(duration(path) / length + 1e-9)
            right = len({int(t / 1000 / length) for t, c in events if c == code and t / 1000 / length < expected})
            wrong = len({int(t / 1000 / length) for t, c in events if c != code})
        return right, expected, wrong

    def detection(self, schemes):
        excerpts = self.excerpts()
        attacks = [a for a in ATTACKS if not self.a.attacks or a[0] in self.a.attacks.split(",")]
        for scheme in schemes:
            # Encode first (one job per excerpt), then every attack of every copy.
            list(self.pool.map(lambda e: self.encode(scheme, e[0], *e[1]), excerpts))
            jobs = [(e, a[0]) for a in attacks for e in excerpts]
            results = list(self.pool.map(lambda j: self.detect_one(scheme, j[0][0], j[0][1][0], j[0][1][1], j[1]), jobs))
            unit = "messages" if scheme == 0 else "2 s windows"
            groups = sorted({self.material[e[0]] for e in excerpts})
            what = "%d %s of %g s" % (len(excerpts), "files, an excerpt" if self.a.excerpts <= 0 else "excerpts",
                                        self.a.excerpt_seconds)
            if self.a.excerpts <= 0 and self.a.excerpt_seconds <= 0:
                what = "%d whole files" % len(excerpts)
            print("\n### TVT%d detection of marked copies (%s; %s, %d code/key pairs)\n" % (
                scheme + 1, self.describe([scheme]), what, min(len(excerpts), len(MARKS))))
            print("%s found with the right code, and %s with a wrong code.\n" % (unit.capitalize(), unit))
            print("| Attack | " + " | ".join("%s: found | wrong" % g for g in groups) + " |")
            print("|---|" + "---|---|" * len(groups))
            for attack, label in attacks:
                cells = []
                for g in groups:
                    rs = [r for j, r in zip(jobs, results) if j[1] == attack and self.material[j[0][0]] == g]
                    right, expected, wrong = (sum(x[i] for x in rs) for i in range(3))
                    cells.append("%.1f %% (%d of %d) | %d" % (100.0 * right / max(1, expected), right, expected, wrong))
                print("| %s | %s |" % (label, " | ".join(cells)))
            sys.stdout.flush()

    # -- mark level -------------------------------------------------------------------
    def level(self, schemes):
        """One table for the schemes given: the SNR, and per third-octave band from 600 Hz to
        13 kHz the mark's level against the music, each scheme measured by marklevel over
        the same bands (below and above the band a scheme marks, its figure is what the
        encoder's rounding and conversions leave)."""
        excerpts = self.excerpts()
        snr, bands = {}, {}
        for scheme in schemes:
            marked = list(self.pool.map(lambda e: self.encode(scheme, e[0], *e[1]), excerpts))
            pairs = [p for e, m in zip(excerpts, marked) for p in (e[0], m)]
            out = run([self.marklevel, "600", "13000"] + pairs)
            snr[scheme] = re.search(r"snr_db=(\S+) min_db=(\S+) max_db=(\S+)", out).groups()
            for m in re.finditer(r"band fc=(\d+) median_db=(\S+) worst10_db=(\S+)", out):
                bands.setdefault(int(m.group(1)), {})[scheme] = (float(m.group(2)), float(m.group(3)))
        names = ["TVT%d" % (s + 1) for s in schemes]
        print("\n### Mark level (%s; %d excerpts)\n" % (self.describe(schemes), len(excerpts)))
        for scheme, name in zip(schemes, names):
            print("%s: SNR %s dB over all excerpts (per excerpt %s to %s dB)." % ((name,) + snr[scheme]))
        print("\nThe mark against the music per third-octave band (median frame, and the worst tenth of")
        print("frames: the 90th percentile, where the mark is loudest against the music):\n")
        print("| Band | " + " | ".join("%s median | %s worst tenth" % (n, n) for n in names) + " |")
        print("|---|" + "---|---|" * len(names))
        for fc in sorted(bands):
            cells = ["%.1f dB | %.1f dB" % bands[fc][s] for s in schemes]
            print("| %d Hz | %s |" % (fc, " | ".join(cells)))
        sys.stdout.flush()

    def describe(self, schemes):
        parts = ["alpha %s" % self.a.alpha,
                 "marked copies at the input's rate" if self.a.original_rate else
                 "marked copies at %d Hz" % WORK_RATE]
        if 1 in schemes:
            parts.append("TVT2: p-value %s, CRC %d, N %d" % (self.a.pvalue, self.a.crc, self.a.frame))
        return ", ".join(parts) + ", payload 8"


def add_noise(src, dst, level_db, tmp):
    """Adds white noise level_db below the signal's RMS."""
    d, r, c = duration(src), rate_of(src), int(run(["soxi", "-c", src]).strip())
    run(["sox", "-q", "-R", "-n", "-r", str(r), "-c", str(c), "-b", "16", tmp + ".wav",
         "synth", "%.6f" % d, "whitenoise", "vol", "0.25"])
    gain = 10 ** ((rms_db(src) + level_db - rms_db(tmp + ".wav")) / 20)
    run(["sox", "-q", "-m", "-v", "1", src, "-v", "%.6f" % gain, tmp + ".wav", dst])
    os.remove(tmp + ".wav")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("corpus", help="folder of unmarked WAV files")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "rel"), help="Release build folder")
    p.add_argument("--work", help="folder for converted, marked and attacked files")
    p.add_argument("--jobs", type=int, default=3, help="parallel processes")
    p.add_argument("--schemes", default="0,1", help="0 (TVT1), 1 (TVT2) or both")
    p.add_argument("--measures", default="false,detect,level")
    # Unless given, the settings are those of the built-in document.
    with open(os.path.join(ROOT, "resources", "settings", "default-settings.json")) as f:
        doc = json.load(f)["settings"]
    adv = doc["defaultsAdvanced"]
    p.add_argument("--alpha", type=float, default=adv["watermarkAlpha"])
    p.add_argument("--pvalue", type=float, default=doc["defaults"]["pvalue"])
    p.add_argument("--crc", type=int, default=adv["crc"])
    p.add_argument("--frame", type=int, default=adv["decoderFrameSize"])
    p.add_argument("--original-rate", type=int, choices=(0, 1),
                   default=int(adv["encoderSaveOriginalSampleRate"]),
                   help="1: marked copies keep the input's rate, 0: they are written at %d Hz" % WORK_RATE)
    p.add_argument("--keys", type=int, default=32, help="keys for the false-report figures (at most %d)" % len(FALSE_KEYS))
    p.add_argument("--keys-per-file", type=int, default=0,
                   help="decode each file under this many of the keys (default: all)")
    p.add_argument("--false-decodes", default="file,live", help="file, live or both")
    p.add_argument("--done-only", action="store_true",
                   help="false: count only the decodes kept in --work by earlier (or running) runs")
    p.add_argument("--sweep-pvalues", default="0.2,0.15,0.1,0.05,0.02,0.01",
                   help="p-values of --measures sweep (of those s1probe prints)")
    p.add_argument("--excerpts", type=int, default=24, help="marked excerpts; 0: one of every file")
    p.add_argument("--excerpt-seconds", type=float, default=40.0,
                   help="with --excerpts 0, 0 takes every file whole")
    p.add_argument("--attacks", default="", help="comma-separated subset of: " +
                   ",".join(a for a, _ in ATTACKS))
    a = p.parse_args()
    a.keys = max(1, min(a.keys, len(FALSE_KEYS)))
    bench = Bench(a)
    schemes = [int(s) for s in a.schemes.split(",")]
    measures = a.measures.split(",")
    if "level" in measures:
        bench.level(schemes)
    if "detect" in measures:
        bench.detection(schemes)
    if "false" in measures:
        bench.false_reports(schemes)
    if "sweep" in measures:
        bench.sweep()


if __name__ == "__main__":
    main()
