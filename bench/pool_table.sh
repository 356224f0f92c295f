#!/usr/bin/env bash
# Runs the pooling benchmark (single-threaded, implementations interleaved at random,
# medians over repetitions) and prints ns per map element and the ratios.
#   bash bench/pool_table.sh [build-dir] [repetitions] [png-file]
# With a third argument it also writes the table as a PNG plot (needs gnuplot) and keeps the
# table beside it (png-file with .txt for .png), from which
#   bash bench/pool_table.sh --plot table-file png-file
# draws the plot again without running anything.
set -euo pipefail
if [ "${1:-}" = --plot ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --plot table-file png-file" >&2; exit 1; }
  python3 "$(dirname "$0")/pool_plot.py" "$2" "$3"
  exit
fi
build=${1:-build}
reps=${2:-5}
png=${3:-}
bin="$build/bench/bench_pool"
[ -x "$bin" ] || { echo "no $bin: build the bench_pool target first" >&2; exit 1; }
json=$(mktemp)
table=$(mktemp)
trap 'rm -f "$json" "$table"' EXIT
"$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
       --benchmark_enable_random_interleaving=true --benchmark_format=json \
       --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY' | tee "$table"
import json, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    impl, case = b["run_name"].split("/", 1)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    med[(impl, case)] = b["real_time"] * scale / b["elements"]
def order(case):
    if "/" not in case:
        return (2, 0)
    side, grid = (int(v) for v in case.split("/"))
    return (0 if side == grid else 1, side)
cases = sorted({c for (_, c) in med}, key=order)
impls = ["dt2d", "module", "literal", "vlfeat", "vlfeat_one", "dt2d_linear",
         "module_linear", "dt2d_binary", "literal_binary", "opencv"]
impls = [i for i in impls if any((i, c) in med for c in cases)]
def get(i, c):
    return med.get((i, c))
def fmt(x, w=8, p=1):
    return ("%*.*f" % (w, p, x)) if x is not None else " " * (w - 1) + "-"
def ratio(a, b):
    return a / b if a is not None and b else None
print("ns per map element (median of %d repetitions); ratios are time / time" %
      data["benchmarks"][0].get("repetitions", 0))
label = {"vlfeat_one": "vlf_one", "dt2d_linear": "dt2d_lin", "module_linear": "mod_lin",
         "dt2d_binary": "dt2d_bin", "literal_binary": "lit_bin"}
hdr = "%-11s" % "map/grid" + "".join(" %8s" % label.get(i, i)[:8] for i in impls)
hdr += "   vlf/mod  vlf/dt2d mod/dt2d lit/dt2d"
print(hdr)
for c in cases:
    line = "%-11s" % c
    line += "".join(" " + fmt(get(i, c)) for i in impls)
    r = [ratio(get("vlfeat", c), get("module", c)), ratio(get("vlfeat", c), get("dt2d", c)),
         ratio(get("module", c), get("dt2d", c)), ratio(get("literal", c), get("dt2d", c))]
    line += "  " + " ".join(fmt(x, 8, 2) for x in r)
    print(line)
PY
if [ -n "$png" ]; then
  cp "$table" "${png%.png}.txt"
  python3 "$(dirname "$0")/pool_plot.py" "${png%.png}.txt" "$png"
fi
