#!/usr/bin/env bash
# What a call costs from Octave: Octave's own MEX dispatch (a no-op MEX file with nine inputs
# and three outputs, bench/octave_noop.cpp), deformpool at 1 x 1 (what the module adds is the
# difference), and ns per map element at 1024^2 for the Octave module, for the same module
# built without the vector passes (so that the table shows which pass the Octave build runs),
# and for dt2d alone (bench_pool's dt2d/1024/1024).  Rounds of the implementations
# interleave; each number is the median over the rounds.
#   bash bench/octave_call_cost.sh [build-dir] [rounds] [core]
# Needs the octave_mex and bench_pool targets built in build-dir; with a core, every
# measurement runs pinned to it (taskset -c core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
pin=()
[ -z "${3:-}" ] || pin=(taskset -c "$3")
for f in "$build/oct/deformpool.mex" "$build/bench/bench_pool"; do
  [ -e "$f" ] || { echo "no $f: build the octave_mex and bench_pool targets first" >&2; exit 1; }
done

# The no-op MEX file and the module without its vector passes, in the build tree only.
work="$build/bench/octave_call_cost"
mkdir -p "$work/noop" "$work/portable"
export CXXFLAGS="-std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math"
mkoctfile --mex -o "$work/noop/octave_noop.mex" bench/octave_noop.cpp
mkoctfile --mex -DHOST_OCTAVE -I. -Ideformpool -o "$work/portable/deformpool.mex" \
  deformpool/deformpool.cpp deformpool/dt1d.cpp deformpool/dt2d.cpp deformpool/dt2d_pass.cpp \
  deformpool/dt2d_pass_portable.cpp platform/proc_files.cpp platform/mem_available.cpp \
  platform/threads.cpp platform/hugepages.cpp

octave() {  # octave MODULE-DIR WHAT: one round's line
  "${pin[@]}" octave-cli --no-gui --no-window-system --norc --no-history --quiet \
    --path "$1" --path "$work/noop" --path bench --eval "octave_call_cost('$2', 1)"
}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  octave "$build/oct" noop >>"$out"
  octave "$build/oct" pool1 >>"$out"
  octave "$build/oct" pool1024 >>"$out"
  octave "$work/portable" pool1024 | sed 's/^pool1024/portable1024/' >>"$out"
  "${pin[@]}" "$build/bench/bench_pool" --benchmark_filter='^dt2d/1024/1024$' \
      --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys
b = json.load(sys.stdin)["benchmarks"][0]
s = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
print("dt2d1024 %.3f" % (b["real_time"] * s / b["elements"]))' >>"$out"
done
python3 - "$out" "$rounds" <<'PY'
import statistics, sys
v = {}
for line in open(sys.argv[1]):
    k, x = line.split()
    v.setdefault(k, []).append(float(x))
m = {k: statistics.median(x) for k, x in v.items()}
print("median of %s rounds, implementations interleaved" % sys.argv[2])
print("Octave MEX dispatch, no-op, 9 inputs 3 outputs   %7.2f us per call" % m["noop"])
print("deformpool 1x1                                   %7.2f us per call (module adds %.2f)"
      % (m["pool1"], m["pool1"] - m["noop"]))
print("deformpool 1024^2 from Octave                    %7.1f ns per element" % m["pool1024"])
print("  the same without the vector passes             %7.1f ns per element (%.2fx)"
      % (m["portable1024"], m["portable1024"] / m["pool1024"]))
print("dt2d alone 1024^2 (bench_pool dt2d/1024/1024)    %7.1f ns per element (Octave/dt2d %.2f)"
      % (m["dt2d1024"], m["pool1024"] / m["dt2d1024"]))
PY
