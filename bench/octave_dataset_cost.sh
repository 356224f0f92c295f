#!/usr/bin/env bash
# A whole training set per call from Octave on the oct-files: seqlab_objective ([ll, grad], and
# ll alone) on crf_conll_data's chunking-sized set and seqlab_decode on 2,000 of its sentences,
# at 1, 2 and 8 threads, against the same sums by the data-set kernels from C++ with no host
# (bench_dataset's Objective/threads:<t>, on the same set and theta, read from one file).  Each
# round runs every case, each in a process of its own, in a new order; each number is the
# median over the rounds of each process's median of its calls.  One-thread cases run pinned
# to the first core given, t threads to the first t.
#   bash bench/octave_dataset_cost.sh [build-dir] [rounds] [cores]
# Needs the octave_oct and bench_dataset targets built in build-dir; cores defaults to 0-7.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
cores=${3:-0-7}
for f in "$build/octfile/seqlab_objective.oct" "$build/bench/bench_dataset"; do
  [ -e "$f" ] || { echo "no $f: build the octave_oct and bench_dataset targets first" >&2; exit 1; }
done
first=${cores%%[-,]*}
pinned() {  # pinned T: the first T of the cores
  python3 -c "import sys; c=[]
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-'); c += range(int(a), int(b or a) + 1)
print(','.join(map(str, c[:int(sys.argv[2])])))" "$cores" "$1"
}
set_file=$(mktemp /tmp/dataset.XXXXXX)
trap 'rm -f "$set_file"' EXIT
octave() {
  octave-cli --no-gui --no-window-system --norc --no-history --quiet \
    --path "$build/octfile" --path examples --path bench --eval "$1"
}
octave "octave_dataset_cost('write', '$set_file')"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), cores $cores"

run() {  # run CASE T: one process's seconds
  local c=$1 t=$2
  case $c in
    octave_objective) DEFORMPOOL_NUM_THREADS=$t taskset -c "$(pinned "$t")" \
        octave-cli --no-gui --no-window-system --norc --no-history --quiet \
        --path "$build/octfile" --path examples --path bench \
        --eval "octave_dataset_cost('objective', '$set_file', 7)" ;;
    octave_decode) DEFORMPOOL_NUM_THREADS=$t taskset -c "$(pinned "$t")" \
        octave-cli --no-gui --no-window-system --norc --no-history --quiet \
        --path "$build/octfile" --path examples --path bench \
        --eval "octave_dataset_cost('decode', '$set_file', 7)" ;;
    cxx) DP_DATASET=$set_file taskset -c "$(pinned "$t")" "$build/bench/bench_dataset" \
        --benchmark_filter="^Objective/(ll/)?threads:$t/real_time\$" --benchmark_min_time=1 \
        --benchmark_format=csv 2>/dev/null | grep '^"Objective' | cut -d, -f3 | tr '\n' ' ' \
        | awk '{printf "%.6f %.6f\n", $1 / 1000, $2 / 1000}' ;;
  esac
}
results=$(mktemp)
for r in $(seq "$rounds"); do
  for job in $(printf '%s\n' octave_objective:1 octave_objective:2 octave_objective:8 \
                 cxx:1 cxx:2 cxx:8 octave_decode:1 octave_decode:8 | shuf); do
    echo "${job%%:*} ${job##*:} $(run "${job%%:*}" "${job##*:}")" >> "$results"
  done
done
python3 - "$results" <<'PY'
import sys, statistics, collections
d = collections.defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split()
    d[(f[0], int(f[1]))].append([float(v) for v in f[2:]])
def med(case, t, i=0):
    return statistics.median(v[i] for v in d[(case, t)])
print("seconds per call (medians)        1 thread   2 threads  8 threads")
for name, case, i in (("seqlab_objective [ll, grad]", "octave_objective", 0),
                      ("seqlab_objective ll", "octave_objective", 1),
                      ("kernels from C++ [ll, grad]", "cxx", 0),
                      ("kernels from C++ ll", "cxx", 1)):
    print(f"{name:32s} " + "  ".join(f"{med(case, t, i):9.4f}" for t in (1, 2, 8)))
print(f"{'seqlab_decode (2,000 sentences)':32s} {med('octave_decode', 1):9.4f}  {'':9s}  {med('octave_decode', 8):9.4f}")
o1, o2, o8 = (med("octave_objective", t) for t in (1, 2, 8))
c1 = med("cxx", 1)
print(f"Octave / C++ at 1 thread: {o1 / c1:.3f}  (the call's own part: {100 * (o1 - c1) / o1:.1f} % of it)")
print(f"speed-up from Octave: 2 threads {o1 / o2:.2f}x, 8 threads {o1 / o8:.2f}x; "
      f"decode 8 threads {med('octave_decode', 1) / med('octave_decode', 8):.2f}x")
PY
rm -f "$results"
