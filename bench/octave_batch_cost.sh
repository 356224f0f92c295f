#!/usr/bin/env bash
# The detector pyramid from Octave: one deformpool_batch call against the loop of 656
# deformpool calls (bench/octave_batch_cost.m), at DEFORMPOOL_NUM_THREADS=1 and =8, pinned to
# a set of cores.  Each round is one Octave process that measures all four, in an order
# rotated by the round; each time is the median over the rounds, and each speed-up the median
# of the rounds' own ratios (loop and batch timed in the same process), which the machine's
# load from round to round moves less.
#   bash bench/octave_batch_cost.sh [build-dir] [rounds] [cores] [calls]
# Builds the octave_mex target in build-dir first (deformpool.mex, deformpool_batch.mex);
# cores is a taskset list (default 0-7), calls the poolings per measurement (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
cores=${3:-0-7}
calls=${4:-20}
cmake --build "$build" -j8 --target octave_mex >/dev/null
for f in deformpool deformpool_batch; do
  [ -e "$build/oct/$f.mex" ] || { echo "no $build/oct/$f.mex after building octave_mex" >&2; exit 1; }
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  taskset -c "$cores" octave-cli --no-gui --no-window-system --norc --no-history --quiet \
    --path "$build/oct" --path bench --eval "octave_batch_cost([1 8], $calls, $r)" >>"$out"
done
python3 - "$out" "$rounds" "$cores" <<'PY'
import statistics, subprocess, sys
v = {}
for line in open(sys.argv[1]):
    k, x = line.split()[:2]
    v.setdefault(k, []).append(float(x))
m = {k: statistics.median(x) for k, x in v.items()}
ratio = {t: statistics.median(l / b for l, b in zip(v["loop%d" % t], v["batch%d" % t]))
         for t in (1, 8)}
model = next((l.split(":", 1)[1].strip() for l in subprocess.run(
    ["lscpu"], capture_output=True, text=True).stdout.splitlines()
    if l.startswith("Model name:")), "unknown CPU")
print("pyramid of 656 maps from Octave: ms per pyramid, median of %s rounds, interleaved;"
      % sys.argv[2])
print("CPU %s, pinned to cores %s" % (model, sys.argv[3]))
print("%-8s %10s %10s %8s" % ("threads", "loop_ms", "batch_ms", "speedup"))
for t in (1, 8):
    print("%-8d %10.2f %10.2f %8.2f" % (t, m["loop%d" % t], m["batch%d" % t], ratio[t]))
PY
