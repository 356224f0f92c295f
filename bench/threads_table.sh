#!/usr/bin/env bash
# Runs the threading benchmark (bench_threads: benchmarks interleaved at random, medians over
# repetitions) pinned to a set of cores, and prints three tables: the module and dt2dMany on
# 1 to 8 threads with page faults and CPU time per call, small maps with the thread setting
# unset against 1, and the speed-up per kernel against the work of a call with the small-call
# threshold forced down.
#   bash bench/threads_table.sh [build-dir] [repetitions] [cores] [png-file]
# cores is a taskset list (default 0-7).  With a PNG it also keeps the table beside it
# (png-file with .txt for .png) and draws the plot from that table (bench/threads_plot.py,
# needs gnuplot); the plot alone is drawn again with
#   bash bench/threads_table.sh --plot table-file png-file
set -euo pipefail
here=$(dirname "$0")
if [ "${1:-}" = --plot ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --plot table-file png-file" >&2; exit 1; }
  python3 "$here/threads_plot.py" "$2" "$3"
  exit
fi
build=${1:-build}
reps=${2:-5}
cores=${3:-0-7}
png=${4:-}
bin="$build/bench/bench_threads"
[ -x "$bin" ] || { echo "no $bin: build the bench_threads target first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # run GROUPS MIN-TIME OUT [REPS] [FILTER]: benchmarks of some groups, interleaved
  BENCH_THREADS_GROUPS=$1 taskset -c "$cores" "$bin" --benchmark_repetitions="${4:-$reps}" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$2" \
    --benchmark_filter="${5:-.}" \
    --benchmark_format=json --benchmark_out="$3" --benchmark_out_format=json >/dev/null
}
# The module at each side and thread count runs in a process of its own, as a session runs
# at one setting: whether the host's outputs come as fresh pages depends on what the
# process's allocator holds from earlier calls, and calls at other settings leave it other
# blocks.  Rounds take the thread counts in a new random order each time.
for side in 256 512 1024 2048 4096; do
  for ((r = 0; r < reps; r++)); do
    for t in $(shuf -e 1 2 4 8); do
      run "module$side" 0.5 "$tmp/module-$side-$t-$r.json" 1 "^module/$side/$side/T$t/"
    done
  done
  run "module$side" 0.5 "$tmp/dt2d-$side.json" "$reps" "^dt2d/"
done
# The same calls at 1 and 8 threads alternating in one process, as a session that pools maps of
# many sizes churns its heap.
run module 0.3 "$tmp/alternating.json" "$reps" '^module/.*/T(1|8)/'
run whole,faults,team 0.5 "$tmp/rest.json"
# The small maps' ratio is close to 1 and the machine noisy: three times the repetitions.
run small 0.2 "$tmp/small.json" $((3 * reps))
run threshold 0.1 "$tmp/threshold.json"
python3 - "$cores" "$tmp"/{module-*,dt2d-*,rest,small,threshold,alternating}.json <<'PY' | tee "$tmp/table"
import json, statistics, subprocess, sys

cores = sys.argv[1]
runs = {}
context = None
for path in sys.argv[2:]:
    data = json.load(open(path))
    context = context or data["context"]
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]]
        name = b["run_name"].replace("/real_time", "")
        if path.endswith("alternating.json"):
            name = "alternating:" + name
        r = runs.setdefault(name, {"ms": [], "minflt": [], "cpu_ms": [], "b": b})
        r["ms"].append(b["real_time"] * scale)
        r["minflt"].append(b.get("minflt", 0))
        r["cpu_ms"].append(b.get("cpu_ms", 0))
med = {k: {f: statistics.median(v[f]) for f in ("ms", "minflt", "cpu_ms")} for k, v in runs.items()}
reps = min(len(v["ms"]) for v in runs.values())
try:
    model = [l.split(":", 1)[1].strip() for l in subprocess.run(
        ["lscpu"], capture_output=True, text=True).stdout.splitlines()
        if l.startswith("Model name:")][0]
except Exception:
    model = "unknown CPU"
print("CPU %s, %d CPUs, pinned to cores %s; dt2d kernel %s; median of %d repetitions, "
      "interleaved (small maps: 3 times as many)" % (model, context.get("num_cpus", 0), cores, context.get("dt2d_kernel", "?"), reps))
print()
print("Threads: ms per call, speed-up over T=1, speed-up/T, minor page faults and CPU ms (all")
print("threads) per call")
print("%-16s %3s %9s %8s %6s %8s %8s" % ("case", "T", "ms", "speedup", "per_T", "minflt", "cpu_ms"))
def caseorder(name):
    group, rest = (name.split("/", 1) + [""])[:2]
    side = rest.split("/")[0]
    return (["module", "dt2d", "whole", "faults", "team"].index(group),
            int(side) if side.isdigit() else 0, rest)
cases = sorted({k.rsplit("/", 1)[0] for k in med if k.split("/")[0] in
                ("module", "dt2d", "whole", "faults", "team")}, key=caseorder)
for c in cases:
    one = med.get(c + "/T1")
    for t in (1, 2, 4, 8):
        m = med.get("%s/T%d" % (c, t))
        if m is None:
            continue
        label = c.rsplit("/", 1)[0] if c.count("/") == 2 else c
        if c == "team":
            label = "team(empty)"
        if c == "team":
            print("%-16s %3d %9.3f %8s %6s %8.0f %8.3f" % (label, t, m["ms"], "-", "-",
                                                          m["minflt"], m["cpu_ms"]))
            continue
        s = one["ms"] / m["ms"] if one else float("nan")
        print("%-16s %3d %9.3f %8.2f %6.2f %8.0f %8.2f" % (label, t, m["ms"], s, s / t,
                                                          m["minflt"], m["cpu_ms"]))
print()
print("The module at 1 and 8 threads alternating in one process: ms per call, speed-up, minor")
print("page faults per call")
print("%-16s %9s %9s %8s %8s %8s" % ("case", "T1_ms", "T8_ms", "speedup", "minflt1", "minflt8"))
for side in (256, 512, 1024, 2048, 4096):
    one = med.get("alternating:module/%d/%d/T1" % (side, side))
    eight = med.get("alternating:module/%d/%d/T8" % (side, side))
    if one and eight:
        print("%-16s %9.3f %9.3f %8.2f %8.0f %8.0f" % ("module/%d" % side, one["ms"], eight["ms"],
                                                     one["ms"] / eight["ms"], one["minflt"],
                                                     eight["minflt"]))
print()
print("Small maps through the module, a set of distinct maps per iteration: us per set with")
print("DEFORMPOOL_NUM_THREADS unset and 1; ratio = speed unset / speed at 1")
print("%-10s %5s %10s %10s %7s" % ("map", "maps", "unset_us", "one_us", "ratio"))
for side in (16, 32, 64):
    u = med.get("small/%d/%d/unset" % (side, side))
    o = med.get("small/%d/%d/1" % (side, side))
    if u and o:
        maps = int(runs["small/%d/%d/1" % (side, side)]["b"].get("maps", 0))
        print("%-10s %5d %10.1f %10.1f %7.3f" % ("%dx%d" % (side, side), maps, 1e3 * u["ms"],
                                                 1e3 * o["ms"], o["ms"] / u["ms"]))
print()
print("Threshold: dtpass::dt2dManyWith, minWork 1, map onto a grid of its size; us per call at")
print("T=1 and speed-up at T=2, 4 and 8; work = line positions of the call")
print("%-8s %-10s %9s %10s %6s %6s %6s" % ("kernel", "map", "work", "T1_us", "T2x", "T4x", "T8x"))
thr = {}
for k in med:
    if k.startswith("threshold/"):
        _, kernel, shape, t = k.split("/")
        thr.setdefault((kernel, shape), {})[int(t[1:])] = med[k]["ms"]
def work(shape):
    m, n = (int(v) for v in shape.split("x"))
    return n * (m + m) + m * (n + n) + m * n
for kernel in ("avx2", "avx512"):
    for shape in sorted({s for (k, s) in thr if k == kernel}, key=lambda s: (work(s), s)):
        v = thr[(kernel, shape)]
        if 1 not in v:
            continue
        print("%-8s %-10s %9d %10.1f %6.2f %6.2f %6.2f" % (kernel, shape, work(shape), 1e3 * v[1],
                                                         v[1] / v.get(2, float("nan")),
                                                         v[1] / v.get(4, float("nan")),
                                                         v[1] / v.get(8, float("nan"))))
PY
if [ -n "$png" ]; then
  cp "$tmp/table" "${png%.png}.txt"
  python3 "$here/threads_plot.py" "${png%.png}.txt" "$png"
fi
