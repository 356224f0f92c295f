#!/usr/bin/env bash
# Training a linear-chain CRF on a chunking-sized set from Octave through the oct-files:
# examples/crf_train_large.m, on crf_conll_data's 8,936 sentences (211,727 tokens, 339,293
# attribute values of 19 kinds, 22 labels: 7.5 million weights), L-BFGS with memory 10, each
# value and gradient one seqlab_objective call, until |f_k - f_(k-10)| <= 1e-5 |f_k|; then
# seqlab_decode tags 2,000 held-out sentences.  Each round trains once per allocator setting,
# each in an Octave process of its own, the settings in a new order: glibc as it is (every
# 60 MB temporary that Octave makes is a new mapping whose pages fault in), its huge-page
# tunable (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), and freed blocks reused
# (MALLOC_MMAP_THRESHOLD_ above the vectors' size).  The modules and Octave's BLAS use the
# same threads.  Prints the CPU, the first run's iterations, then per setting the medians
# over the rounds: seconds to the stop, ms per iteration, ms per seqlab_objective call and
# the rest of an iteration, minor page faults; and the iterations, calls, f and held-out
# accuracy, which every run must give alike (the results depend on neither threads nor timing).
#   bash bench/octave_crf_large.sh [build-dir] [rounds] [cores]
# DEFORMPOOL_NUM_THREADS sets the threads (default 8); cores is a taskset list (default: not
# pinned).  Needs the octave_oct target built in build-dir.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
pin=()
[ -z "${3:-}" ] || pin=(taskset -c "$3")
threads=${DEFORMPOOL_NUM_THREADS:-8}
[ -e "$build/octfile/seqlab_objective.oct" ] || {
  echo "no $build/octfile/seqlab_objective.oct: build the octave_oct target first" >&2; exit 1; }
export DEFORMPOOL_NUM_THREADS=$threads OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads

train() {  # train SETTING LOG: one training run; its figures are the log's RESULT line
  local env=()
  case $1 in
    hugetlb) env=(GLIBC_TUNABLES=glibc.malloc.hugetlb=1) ;;
    reuse) env=(MALLOC_MMAP_THRESHOLD_=4294967296 MALLOC_TRIM_THRESHOLD_=8589934592) ;;
  esac
  env "${env[@]}" "${pin[@]}" octave-cli --no-gui --no-window-system --norc --no-history \
    --quiet --path "$build/octfile" --path examples --eval "r = crf_train_large();
      fprintf('RESULT %d %d %.17g %.17g %.6f %.6f %.0f\n', r.iterations, r.evaluations, ...
              r.f, r.accuracy, r.seconds, r.objectiveSeconds, r.minorFaults);" >"$2"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date -u +%H:%M)
for ((r = 0; r < rounds; ++r)); do
  for setting in $(shuf -e plain hugetlb reuse); do
    train "$setting" "$work/$r.$setting.log"
    [ -e "$work/first" ] || echo "$setting" >"$work/first"
    sed -n "s/^RESULT /$r $setting /p" "$work/$r.$setting.log" >>"$work/results"
  done
done
echo "first run ($(cat "$work/first")):"
grep -v '^RESULT ' "$work/0.$(cat "$work/first").log"
echo
python3 - "$work/results" "$rounds" "$start" "$(date -u +%H:%M)" "${3:-unpinned}" "$threads" <<'PY'
import statistics, sys
runs = {}
figures = set()
for line in open(sys.argv[1]):
    r, setting, it, calls, f, acc, sec, obj, faults = line.split()
    figures.add((it, calls, f, acc))
    runs.setdefault(setting, []).append(
        (int(it), int(calls), float(sec), float(obj), float(faults)))
if len(figures) != 1:
    sys.exit("the runs disagree on iterations, calls, f or accuracy: %s" % sorted(figures))
it, calls, f, acc = figures.pop()
info = {}
for l in open("/proc/cpuinfo"):
    k, _, v = l.partition(":")
    info.setdefault(k.strip(), v.strip())
cpu = "%s (family %s model %s)" % (info.get("model name", "unknown CPU"), info.get("cpu family"),
                                   info.get("model"))
print("CPU %s, %s threads (modules and BLAS), cores %s, %s to %s UTC, median of %s rounds"
      % (cpu, sys.argv[6], sys.argv[5], sys.argv[3], sys.argv[4], sys.argv[2]))
print("every run: %s iterations, %s calls of seqlab_objective, f = %.10f, held-out accuracy %.2f %%"
      % (it, calls, float(f), 100 * float(acc)))
print("%-9s %10s %10s %12s %12s %12s" % ("allocator", "seconds", "ms/iter", "ms/call", "rest ms/it",
                                       "faults"))
for setting in ("plain", "hugetlb", "reuse"):
    rows = runs[setting]
    med = lambda k: statistics.median(k(x) for x in rows)
    print("%-9s %10.2f %10.1f %12.1f %12.1f %12.0f" % (
        setting, med(lambda x: x[2]), med(lambda x: 1e3 * x[2] / x[0]),
        med(lambda x: 1e3 * x[3] / x[1]), med(lambda x: 1e3 * (x[2] - x[3]) / x[0]),
        med(lambda x: x[4])))
PY
