#!/usr/bin/env bash
# dt2d per kernel (bench_kernels): ns per map element and the ratio to 256^2, one table per
# build and kernel.  With several builds (an A/B) their runs alternate round by round, each
# run interleaving its cases at random; the figures are medians over the rounds.
#   bash bench/kernel_table.sh [rounds] build-dir [build-dir ...]
# BENCH_FILTER limits the cases (a benchmark filter, e.g. "avx512/(256|2048)"), BENCH_KERNELS
# the kernels.  Pin it to one core, e.g. taskset -c 14 bash bench/kernel_table.sh 9 build ../base/build
set -euo pipefail
rounds=${1:-9}
shift || true
[ $# -ge 1 ] || set -- build
for b in "$@"; do
  [ -x "$b/bench/bench_kernels" ] || { echo "no $b/bench/bench_kernels: build it first" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  k=0
  for b in "$@"; do
    "$b/bench/bench_kernels" --benchmark_filter="${BENCH_FILTER:-.}" --benchmark_enable_random_interleaving=true \
      --benchmark_min_time=0.3 --benchmark_format=json \
      --benchmark_out="$out/$k.$r.json" --benchmark_out_format=json >/dev/null
    k=$((k + 1))
  done
done
python3 - "$out" "$@" <<'PY'
import glob, json, os, statistics, sys
out, builds = sys.argv[1], sys.argv[2:]
cases = ["32", "64", "256", "1024", "2048", "4096", "pyramid"]
print("ns per map element, median of %d rounds; in brackets the ratio to 256^2" %
      len(glob.glob(os.path.join(out, "0.*.json"))))
print("%-24s" % "build/kernel" + "".join("%14s" % c for c in cases))
for k, b in enumerate(builds):
    runs = {}
    for f in sorted(glob.glob(os.path.join(out, "%d.*.json" % k))):
        for x in json.load(open(f))["benchmarks"]:
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[x["time_unit"]]
            kern, case = x["run_name"].split("/", 1)
            runs.setdefault(kern, {}).setdefault(case, []).append(
                x["real_time"] * scale / x["elements"])
    for kern in sorted(runs, reverse=True):
        med = {c: statistics.median(v) for c, v in runs[kern].items()}
        base = med.get("256")
        line = "%-24s" % (os.path.basename(os.path.dirname(os.path.abspath(b))) + "/" + kern)
        for c in cases:
            if c not in med:
                line += "%14s" % "-"
            elif base:
                line += "%7.2f (%4.2f)" % (med[c], med[c] / base)
            else:
                line += "%14.2f" % med[c]
        print(line)
PY
