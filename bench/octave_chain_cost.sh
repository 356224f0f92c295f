#!/usr/bin/env bash
# One training sequence's terms (node scores, forward-backward and expected counts of 24 nodes,
# 19 features, 22 states, into accumulators made once) from Octave through the oct-files, against
# the MATLAB code the trainer ran before the chain-model modules (bench/octave_crf_baseline, its
# node scores by seqlab_stateScores) and against the three kernels from C++ with no host and
# through the stand-in host (bench_chain's Sequence/kernels/64 and Sequence/standin/64).  Each
# round runs the four, each in a process of its own, in a new order; each number is the median
# over the rounds, each ratio (and difference) the median of the rounds' own.
#   bash bench/octave_chain_cost.sh [build-dir] [rounds] [core]
# Needs the octave_oct and bench_chain targets built in build-dir; with a core, every
# measurement runs pinned to it (taskset -c core).  One thread throughout.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
pin=()
[ -z "${3:-}" ] || pin=(taskset -c "$3")
for f in "$build/octfile/seqlab_forwardBackward.oct" "$build/bench/bench_chain"; do
  [ -e "$f" ] || { echo "no $f: build the octave_oct and bench_chain targets first" >&2; exit 1; }
done
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 DEFORMPOOL_NUM_THREADS=1

octave() {  # octave WHAT: one process's line (the check's, or one round's)
  "${pin[@]}" octave-cli --no-gui --no-window-system --norc --no-history --quiet \
    --path "$build/octfile" --path bench/octave_crf_baseline --path bench \
    --eval "octave_chain_cost('$1', 1)"
}
cxx() {  # cxx CASE NAME: bench_chain's us per sequence
  "${pin[@]}" "$build/bench/bench_chain" --benchmark_filter="^$1\$" \
      --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys
b = json.load(sys.stdin)["benchmarks"][0]
s = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[b["time_unit"]]
print("%s %.3f" % (sys.argv[1], b["real_time"] * s))' "$2"
}
run() {
  case $1 in
    baseline|modules) octave "$1" ;;
    kernels) cxx Sequence/kernels/64 kernels ;;
    standin) cxx Sequence/standin/64 standin ;;
  esac
}

octave check >/dev/null  # the modules' expected counts against the MATLAB code's
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date -u +%H:%M)
for ((r = 0; r < rounds; ++r)); do
  for what in $(printf '%s\n' baseline modules kernels standin | shuf); do
    run "$what" | sed "s/^/$r /" >>"$out"
  done
done
python3 - "$out" "$rounds" "$start" "$(date -u +%H:%M)" "${3:-unpinned}" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    r, k, x = line.split()
    rounds.setdefault(int(r), {})[k] = float(x)
col = lambda k: [v[k] for v in rounds.values()]
med = lambda k: statistics.median(col(k))
ratio = lambda a, b: statistics.median(v[a] / v[b] for v in rounds.values())
more = lambda a, b: statistics.median(v[a] - v[b] for v in rounds.values())
print("%s to %s UTC, core %s, median of %s rounds, each piece a process, order shuffled"
      % (sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[2]))
print("us per sequence (24 nodes, 19 features, 22 states), accumulators made once")
print("MATLAB code (bench/octave_crf_baseline), Octave  %9.1f" % med("baseline"))
print("the three modules, Octave oct-files              %9.2f" % med("modules"))
print("the three kernels, C++, no host                  %9.2f" % med("kernels"))
print("the three modules, C++, stand-in host            %9.2f" % med("standin"))
print("MATLAB code / modules from Octave                %9.1f x" % ratio("baseline", "modules"))
print("modules from Octave / kernels                    %9.2f x (%.2f us more)"
      % (ratio("modules", "kernels"), more("modules", "kernels")))
print("stand-in / kernels                               %9.2f x" % ratio("standin", "kernels"))
PY
