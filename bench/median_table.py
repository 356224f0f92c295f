"""Medians of a Google Benchmark JSON file whose benchmarks are named <impl>/<case>, one row
per case: each implementation's ms per call and page faults per call ("minflt"), then every
other implementation's speed over the baseline's (baseline time / its time).

    python3 bench/median_table.py results.json baseline-impl
"""
import json
import re
import sys


def natural(case):
    """Cases in size order: numbers compared as numbers."""
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", case)]


def main(path, baseline):
    data = json.load(open(path))
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    med, impls, cases = {}, [], []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        if name.endswith("/real_time"):
            name = name[:-len("/real_time")]
        impl, case = name.split("/", 1)
        if impl not in impls:
            impls.append(impl)
        if case not in cases:
            cases.append(case)
        med[(impl, case)] = (b["real_time"] * scale[b["time_unit"]], b.get("minflt"))
    if baseline not in impls:
        sys.exit("no benchmark named %s/..." % baseline)
    cases.sort(key=natural)
    impls.remove(baseline)
    impls = [baseline] + sorted(impls)
    others = impls[1:]
    ctx = data["context"]
    shown = ["%s %s" % (k, v) for k, v in sorted(ctx.items())
             if k in ("dt2d_kernel", "fresh_pages", "opencv", "opencv_parallel")]
    print("%s, %d repetitions, medians%s" % (
        ctx.get("executable", "?"), data["benchmarks"][0].get("repetitions", 0),
        "".join("; " + s for s in shown)))
    print("ms and page faults per call; x/%s: x's speed over %s's (%s's time / x's)" %
          (baseline, baseline, baseline))
    print("%-12s" % "case" + "".join(" %10s %9s" % (i + "_ms", "faults") for i in impls) +
          "".join(" %14s" % (i + "/" + baseline) for i in others))
    for c in cases:
        line = "%-12s" % c
        for i in impls:
            t, f = med.get((i, c), (None, None))
            line += " %10s %9s" % ("%.2f" % t if t else "-", "%.0f" % f if f is not None else "-")
        base = med.get((baseline, c), (None, None))[0]
        for i in others:
            t = med.get((i, c), (None, None))[0]
            line += " %14s" % ("%.2f" % (base / t) if base and t else "-")
        print(line)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
