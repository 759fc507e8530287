#!/usr/bin/env python3
"""What the watermark strength does to the audio, and to detection, on a whole corpus.

    python3 bench/robustness/strength.py CORPUS_DIR [options] > strength.jsonl

Cuts one excerpt from the middle of every WAV file in CORPUS_DIR (the whole file when it
is shorter), marks it with each scheme at each strength as robustness.py does (a controller
encode at 48 kHz written back at the input's rate, one of robustness.py's code/key pairs
by the file's place in the folder), measures the mark with `transparency` and counts
detection without an attack and after the attacks given, as robustness.py counts it. The
p-value is read by the TVT2 detector alone, so each TVT2 copy is marked and attacked once
and decoded at every p-value of --pvalues; TVT1 is decoded once. One JSON line per
excerpt, scheme, strength and (TVT2) p-value; a run that stops can be started again with
the same --out and goes on where it stopped. --summary reads such a file and prints the
markdown tables of bench/README.md: the mark's cost per scheme and strength, and
detection per scheme, strength and p-value.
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

    def __init__(self, args, alpha, pvalue):
        ns = argparse.Namespace(**vars(args))
        ns.alpha = alpha
        ns.pvalue = pvalue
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
    alphas, pvalues = args.alphas.split(","), args.pvalues.split(",")
    benches = {(al, pv): StrengthBench(args, float(al), float(pv)) for al in alphas for pv in pvalues}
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
                done.add(done_key(r["file"], r["scheme"], r["alpha"], r.get("pvalue"), r.get("transient", ""),
                                  r.get("antireverb", False)))
    lock = threading.Lock()

    def job(excerpt, scheme, alpha, todo):
        """Marks one excerpt once and decodes it at each p-value of todo (TVT1: [None])."""
        original, base, (key, code) = excerpt
        marked = benches[(alpha, pvalues[0])].encode(scheme, original, key, code)
        out = rb.run([tool, original, marked])
        m = re.search(r"^pair .* lag=(\S+) snr_db=(\S+) segsnr_db=(\S+) nmr_db=(\S+) above_pct=(\S+) "
                      r"frames_above_pct=(\S+)", out, re.M)
        cost = dict(filters, file=base, kind=base.split("-")[0], scheme=scheme, alpha=alpha, lag=int(m.group(1)),
                    snr=float(m.group(2)), segsnr=float(m.group(3)), nmr=float(m.group(4)),
                    above=float(m.group(5)), frames_above=float(m.group(6)))
        for pv in todo:
            bench = benches[(alpha, pv or pvalues[0])]
            r = dict(cost, pvalue=float(pv) if pv else None)
            for attack in args.attacks.split(","):
                r[attack] = list(bench.detect_one(scheme, original, key, code, attack))
            with lock, open(args.out, "a") as f:
                f.write(json.dumps(r) + "\n")

    # Strength by strength, so that a run cut short leaves whole strengths measured, and
    # within one every eighth file first, so that a strength cut short is a sample of
    # every kind (the files are in the order of their names, that is by kind).
    spread = [excerpts[i] for k in range(8) for i in range(k, len(excerpts), 8)]
    jobs = []
    for al in alphas:
        for e in spread:
            for s in map(int, args.schemes.split(",")):
                todo = [pv for pv in (pvalues if s == 1 else [None])
                        if done_key(e[1], s, al, pv, args.transient, args.antireverb) not in done]
                if todo:
                    jobs.append((e, s, al, todo))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for f in [pool.submit(job, *j) for j in jobs]:
            f.result()


def done_key(file, scheme, alpha, pvalue, transient, antireverb):
    # TVT1 records carry no p-value; TVT2 records of runs before --pvalues were at 0.05.
    pvalue = None if scheme == 0 else float(pvalue if pvalue is not None else 0.05)
    return file, scheme, float(alpha), pvalue, transient, antireverb


def quantile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(q * (len(v) - 1)))))]


def summary(path, by_kind):
    with open(path) as f:
        results = [json.loads(line) for line in f]

    def filters_of(r):
        return (("transient %s" % r["transient"] if r.get("transient") else "") +
                (" anti-reverberation" if r.get("antireverb") else "")).strip()

    def name(scheme, filters):
        return "TVT%d%s" % (scheme + 1, ", " + filters if filters else "")

    # The mark's cost: one measure per excerpt, scheme and strength (TVT2's p-values share it).
    cost = collections.defaultdict(dict)
    for r in results:
        cost[(r["scheme"], float(r["alpha"]), filters_of(r))][r["file"]] = r
    print("| Scheme | alpha | Excerpts | SNR, median (5th–95th percentile) | Mean NMR, median (95th percentile) |"
          " Frame-bands above the mask, median (95th percentile) | Frames with a band above, median |"
          " Under the mask |")
    print("|---|---|---|---|---|---|---|---|")
    for (scheme, alpha, filters), per_file in sorted(cost.items()):
        rows = list(per_file.values())
        col = {k: [r[k] for r in rows] for k in ("snr", "nmr", "above", "frames_above")}
        under = sum(1 for r in rows if r["nmr"] <= UNDER_NMR_DB and r["above"] <= UNDER_ABOVE_PCT)
        print("| %s | %g | %d | %.1f dB (%.1f–%.1f) | %.1f dB (%.1f) | %.2f %% (%.2f) | %.1f %% |"
              " %.1f %% (%d) |" % (
                  name(scheme, filters), alpha, len(rows), quantile(col["snr"], .5),
                  quantile(col["snr"], .05), quantile(col["snr"], .95), quantile(col["nmr"], .5),
                  quantile(col["nmr"], .95), quantile(col["above"], .5), quantile(col["above"], .95),
                  quantile(col["frames_above"], .5), 100.0 * under / len(rows), under))

    # Detection: per scheme, strength and p-value (TVT1 reads none).
    groups = collections.defaultdict(list)
    for r in results:
        pv = None if r["scheme"] == 0 else float(r["pvalue"] if r.get("pvalue") is not None else 0.05)
        groups[(r["scheme"], float(r["alpha"]), pv or 0.0, filters_of(r))].append(r)

    def found(rows, attack):
        rows = [r for r in rows if attack in r]
        right, expected = sum(r[attack][0] for r in rows), sum(r[attack][1] for r in rows)
        return "%.1f %%" % (100.0 * right / expected) if expected else "–"

    music = lambda r: r["kind"] != "speech"
    print("\n| Scheme | alpha | p-value | Music, no attack | Music, MP3 128 kbps | Music but piano, no attack |"
          " Music but piano, MP3 128 kbps | Speech, no attack | Speech, MP3 128 kbps | Wrong codes |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    wrong = 0
    for (scheme, alpha, pv, filters), rows in sorted(groups.items()):
        bad = sum(r[a][2] for r in rows for a in ("none", "mp3-128") if a in r)
        wrong += bad
        m = [r for r in rows if music(r)]
        mp = [r for r in m if r["kind"] != "piano"]
        sp = [r for r in rows if not music(r)]
        print("| %s | %g | %s | %s | %s | %s | %s | %s | %s | %d |" % (
            name(scheme, filters), alpha, "%g" % pv if scheme == 1 else "–", found(m, "none"), found(m, "mp3-128"),
            found(mp, "none"), found(mp, "mp3-128"), found(sp, "none"), found(sp, "mp3-128"), bad))
    if by_kind:
        kinds = sorted({r["kind"] for r in results})
        print("\nPer kind, no attack / MP3 128 kbps:\n")
        print("| Scheme | alpha | p-value | " + " | ".join(kinds) + " |")
        print("|---|---|---|" + "---|" * len(kinds))
        for (scheme, alpha, pv, filters), rows in sorted(groups.items()):
            cells = ["%s / %s" % (found([r for r in rows if r["kind"] == k], "none"),
                                  found([r for r in rows if r["kind"] == k], "mp3-128")) for k in kinds]
            print("| %s | %g | %s | %s |" % (name(scheme, filters), alpha, "%g" % pv if scheme == 1 else "–",
                                            " | ".join(cells)))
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
    p.add_argument("--alphas", default="1.2,1.3,1.4,1.5", help="strengths, measured in this order")
    p.add_argument("--by-kind", action="store_true", help="--summary: add detection per kind of recording")
    p.add_argument("--schemes", default="0,1")
    p.add_argument("--attacks", default="none,mp3-128", help="robustness.py's attack names")
    p.add_argument("--transient", default="", help="TVT2: transient filter limit (filter off when empty)")
    p.add_argument("--antireverb", action="store_true", help="TVT2: anti-reverberation filter on")
    # robustness.py's settings of the detectors (the built-in document's at the time of the run).
    p.add_argument("--pvalues", default="0.05,0.1,0.2", help="TVT2 detector's p-values")
    p.add_argument("--crc", type=int, default=4)
    p.add_argument("--frame", type=int, default=4096)
    a = p.parse_args()
    if a.summary:
        summary(a.summary, a.by_kind)
        return
    if not a.corpus:
        p.error("give CORPUS_DIR or --summary")
    a.original_rate = 1
    os.makedirs(a.work, exist_ok=True)
    measure(a)


if __name__ == "__main__":
    main()
