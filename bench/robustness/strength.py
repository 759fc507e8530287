#!/usr/bin/env python3
"""What the watermark strength does to the audio, and to detection, on a whole corpus.

    python3 bench/robustness/strength.py CORPUS_DIR [options] > strength.jsonl

Cuts one excerpt from the middle of every WAV file in CORPUS_DIR (the whole file when it
is shorter), marks it with each scheme at each strength as robustness.py does (a controller
encode at 48 kHz written back at the input's rate, one of robustness.py's code/key pairs
by the file's place in the folder), measures the mark with `transparency` and counts
detection without an attack and after the attacks given, as robustness.py counts it. One
JSON line per excerpt, scheme and strength; a run that stops can be started again with
the same --out and goes on where it stopped. --summary reads such a file and prints the
markdown table of bench/README.md.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import threading

import robustness as rb

# An excerpt counts as under the mask when its mean NMR and its share of frame-bands
# above the mask are at most these.
UNDER_NMR_DB = -6.0
UNDER_ABOVE_PCT = 1.0


class StrengthBench(rb.Bench):
    """robustness.py's marking and decoding, with the TVT2 encoder's filters (which only
    the encoder reads) as further settings."""

    def __init__(self, args, alpha):
        ns = argparse.Namespace(**vars(args))
        ns.alpha = alpha
        super().__init__(ns)

    def settings(self, scheme):
        s = super().settings(scheme)
        if scheme == 1 and self.a.transient:
            s += ["--transient", self.a.transient]
        if scheme == 1 and self.a.antireverb:
            s += ["--antireverb"]
        return s

    def tag(self, scheme, with_detector=True):
        t = super().tag(scheme, with_detector)
        if scheme == 1:
            t += ("-t" + self.a.transient if self.a.transient else "") + ("-ar" if self.a.antireverb else "")
        return t


def measure(args):
    tool = os.path.join(args.build, "bench", "transparency", "transparency")
    benches = {al: StrengthBench(args, float(al)) for al in args.alphas.split(",")}
    files = next(iter(benches.values())).files
    excerpts = []
    for i, f in enumerate(files):
        d = rb.duration(f)
        length = min(args.seconds, d)
        name = os.path.join(args.work, "middle-%gs-%03d.wav" % (args.seconds, i))
        if not os.path.exists(name):
            rb.run(["sox", "-q", f, name + ".part.wav", "trim", "%.3f" % ((d - length) / 2), "%.3f" % length])
            os.replace(name + ".part.wav", name)
        excerpts.append((name, os.path.basename(f), rb.MARKS[i % len(rb.MARKS)]))
    filters = {"transient": args.transient, "antireverb": args.antireverb}
    done = set()
    if os.path.exists(args.out):
        with open(args.out) as f:
            for line in f:
                r = json.loads(line)
                done.add((r["file"], r["scheme"], r["alpha"], r.get("transient", ""), r.get("antireverb", False)))
    lock = threading.Lock()

    def job(excerpt, scheme, alpha):
        original, base, (key, code) = excerpt
        bench = benches[alpha]
        marked = bench.encode(scheme, original, key, code)
        out = rb.run([tool, original, marked])
        m = re.search(r"^pair .* lag=(\S+) snr_db=(\S+) segsnr_db=(\S+) nmr_db=(\S+) above_pct=(\S+) "
                      r"frames_above_pct=(\S+)", out, re.M)
        r = dict(filters, file=base, kind=base.split("-")[0], scheme=scheme, alpha=alpha, lag=int(m.group(1)),
                 snr=float(m.group(2)), segsnr=float(m.group(3)), nmr=float(m.group(4)),
                 above=float(m.group(5)), frames_above=float(m.group(6)))
        for attack in args.attacks.split(","):
            r[attack] = list(bench.detect_one(scheme, original, key, code, attack))
        with lock, open(args.out, "a") as f:
            f.write(json.dumps(r) + "\n")

    jobs = [(e, s, al) for e in excerpts for al in args.alphas.split(",") for s in map(int, args.schemes.split(","))
            if (e[1], s, al, args.transient, args.antireverb) not in done]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for f in [pool.submit(job, *j) for j in jobs]:
            f.result()


def quantile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(q * (len(v) - 1)))))]


def summary(path):
    with open(path) as f:
        results = [json.loads(line) for line in f]
    groups = collections.defaultdict(list)
    for r in results:
        filters = ("transient %s" % r["transient"] if r.get("transient") else "") + \
                  (" anti-reverberation" if r.get("antireverb") else "")
        groups[(r["scheme"], float(r["alpha"]), filters.strip())].append(r)

    def found(rows, attack, speech):
        rows = [r for r in rows if (r["kind"] == "speech") == speech and attack in r]
        right, expected = sum(r[attack][0] for r in rows), sum(r[attack][1] for r in rows)
        return "%.1f %%" % (100.0 * right / expected) if expected else "–"

    print("| Scheme | alpha | Excerpts | SNR, median (5th–95th percentile) | Mean NMR, median (95th percentile) |"
          " Frame-bands above the mask, median (95th percentile) | Frames with a band above, median |"
          " Under the mask | Music, no attack | Music, MP3 128 kbps | Speech, no attack | Speech, MP3 128 kbps |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    wrong = 0
    for (scheme, alpha, filters), rows in sorted(groups.items()):
        col = {k: [r[k] for r in rows] for k in ("snr", "nmr", "above", "frames_above")}
        under = sum(1 for r in rows if r["nmr"] <= UNDER_NMR_DB and r["above"] <= UNDER_ABOVE_PCT)
        wrong += sum(r[a][2] for r in rows for a in ("none", "mp3-128") if a in r)
        print("| TVT%d%s | %g | %d | %.1f dB (%.1f–%.1f) | %.1f dB (%.1f) | %.2f %% (%.2f) | %.1f %% |"
              " %.1f %% (%d) | %s | %s | %s | %s |" % (
                  scheme + 1, ", " + filters if filters else "", alpha, len(rows), quantile(col["snr"], .5),
                  quantile(col["snr"], .05), quantile(col["snr"], .95), quantile(col["nmr"], .5),
                  quantile(col["nmr"], .95), quantile(col["above"], .5), quantile(col["above"], .95),
                  quantile(col["frames_above"], .5), 100.0 * under / len(rows), under,
                  found(rows, "none", False), found(rows, "mp3-128", False),
                  found(rows, "none", True), found(rows, "mp3-128", True)))
    lags = [r["lag"] for r in results if "lag" in r]
    print("\nWrong codes: %d; of %d lags found, %d other than 0." % (wrong, len(lags), sum(1 for x in lags if x != 0)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("corpus", nargs="?", help="folder of unmarked WAV files")
    p.add_argument("--summary", metavar="JSONL", help="print the table of an earlier run's output and stop")
    p.add_argument("--out", default="strength.jsonl", help="JSON lines, appended")
    p.add_argument("--build", default=os.path.join(rb.ROOT, "build", "rel"), help="Release build folder")
    p.add_argument("--work", default="/tmp/strength", help="folder for excerpts, marked and attacked files")
    p.add_argument("--jobs", type=int, default=3, help="parallel processes")
    p.add_argument("--seconds", type=float, default=20.0, help="excerpt length")
    p.add_argument("--alphas", default="1.1,1.2,1.3,1.5,1.75")
    p.add_argument("--schemes", default="0,1")
    p.add_argument("--attacks", default="none,mp3-128", help="robustness.py's attack names")
    p.add_argument("--transient", default="", help="TVT2: transient filter limit (filter off when empty)")
    p.add_argument("--antireverb", action="store_true", help="TVT2: anti-reverberation filter on")
    # robustness.py's settings of the detectors (the built-in document's at the time of the run).
    p.add_argument("--pvalue", type=float, default=0.05)
    p.add_argument("--crc", type=int, default=4)
    p.add_argument("--frame", type=int, default=4096)
    a = p.parse_args()
    if a.summary:
        summary(a.summary)
        return
    if not a.corpus:
        p.error("give CORPUS_DIR or --summary")
    a.original_rate = 1
    os.makedirs(a.work, exist_ok=True)
    measure(a)


if __name__ == "__main__":
    main()
