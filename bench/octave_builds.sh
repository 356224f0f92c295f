#!/usr/bin/env bash
# Octave's times for the two builds of the modules, the MEX files (build/oct) and the oct-files
# (build/octfile), in one run: deformpool on a map onto a grid of its size at 2048^2 and 4096^2
# (bench/octave_large_maps.m, with minor page faults), the pyramid of 656 maps as one
# deformpool_batch call and as the loop of deformpool calls (bench/octave_batch_cost.m), and
# small calls, deformpool at 16^2 and seqlab_stateScores on 10 nodes (bench/octave_call_cost.m),
# each at DEFORMPOOL_NUM_THREADS=1 and =8.  A name resolves to one file in an Octave session,
# so each build runs in Octave processes of its own: each round takes the cases in a new random
# order and runs each case's two processes back to back, MEX first in even rounds and the
# oct-file first in odd ones.  Times are medians over the rounds (of each process's own median
# where it measures more than once), and each ratio MEX/oct the median of the rounds' own
# ratios.  The environment is the default one: no glibc tunable.  Prints a markdown table.
#   bash bench/octave_builds.sh [build-dir] [rounds] [cores]
# Builds the octave_mex, octave_oct and bench_batch targets in build-dir first; cores is a
# taskset list (default 0-7).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-11}
cores=${3:-0-7}
unset GLIBC_TUNABLES DEFORMPOOL_NUM_THREADS
cmake --build "$build" -j6 --target octave_mex octave_oct bench_batch >/dev/null
declare -A dir=([mex]="$build/oct" [oct]="$build/octfile")
for m in deformpool deformpool_batch seqlab_stateScores; do
  for f in "$build/oct/$m.mex" "$build/octfile/$m.oct"; do
    [ -e "$f" ] || { echo "no $f after building octave_mex and octave_oct" >&2; exit 1; }
  done
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT

run() {  # run ROUND BUILD CASE: the case's lines as "round build key value faults"
  local r=$1 b=$2 what threads side
  IFS=: read -r what threads side <<<"$3"
  case $what in
    map) cmd="octave_large_maps($side, $((side == 4096 ? 5 : 9)))" ;;
    pyramid) cmd="octave_batch_cost([1 8], 20, $r)" ;;
    calls) cmd="octave_call_cost('pool16', 5); octave_call_cost('states10', 5)" ;;
  esac
  DEFORMPOOL_NUM_THREADS=${threads:-1} taskset -c "$cores" octave-cli --no-gui \
    --no-window-system --norc --no-history --quiet --path "${dir[$b]}" --path bench \
    --eval "$cmd" |
    case $what in
      map) awk -v p="$r $b" -v t="$threads" '{ print p, "map" $1 "/" t, $2, $3 }' ;;
      pyramid) awk -v p="$r $b" '{ sub(/[0-9]+$/, "/&", $1); print p, $1, $2, $3 }' ;;
      calls) awk -v p="$r $b" -v t="$threads" '{ print p, $1 "/" t, $2, "-" }' ;;
    esac >>"$out"
}

start=$SECONDS
for ((r = 0; r < rounds; ++r)); do
  order=(mex oct)
  ((r % 2 == 0)) || order=(oct mex)
  for c in $(shuf -e map:1:2048 map:8:2048 map:1:4096 map:8:4096 pyramid calls:1 calls:8); do
    for b in "${order[@]}"; do
      run "$r" "$b" "$c"
    done
  done
done
kernel=$("$build/bench/bench_batch" --benchmark_filter='^batch/pyramid/T1/real_time$' \
  --benchmark_min_time=0.01 --benchmark_format=json 2>/dev/null |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["context"].get("dt2d_kernel", "?"))')

python3 - "$out" "$rounds" "$cores" "$kernel" "$((SECONDS - start))" "$*" <<'PY'
import collections, platform, statistics, subprocess, sys
path, rounds, cores, kernel, seconds, args = sys.argv[1:]
# (key, build) -> round -> [(value, faults)]: keys map<side>/<T>, loop/<T>, batch/<T>,
# pool16/<T>, states10/<T>.
v = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(path):
    r, b, key, x, f = line.split()
    v[(key, b)][int(r)].append((float(x), float(f) if f != "-" else None))

def per_round(key, b, i=0):
    return {r: statistics.median(x[i] for x in xs) for r, xs in v[(key, b)].items()}

def med(key, b, i=0):
    return statistics.median(per_round(key, b, i).values())

def ratio(key_mex, key_oct):
    m, o = per_round(key_mex, "mex"), per_round(key_oct, "oct")
    return statistics.median(m[r] / o[r] for r in m if r in o)

def faults(key, b):
    f = per_round(key, b, 1) if all(x[1] is not None for xs in v[(key, b)].values()
                                    for x in xs) else {}
    if not f:
        return ""
    n = statistics.median(f.values())
    return " (%.1f k)" % (n / 1e3) if n >= 1e3 else " (%.0f)" % n

def lscpu(field):
    return next((l.split(":", 1)[1].strip() for l in subprocess.run(
        ["lscpu"], capture_output=True, text=True).stdout.splitlines()
        if l.startswith(field + ":")), "?")

octave = subprocess.run(["octave-cli", "--version"], capture_output=True,
                        text=True).stdout.split("\n")[0]
thp = open("/sys/kernel/mm/transparent_hugepage/enabled").read().strip()
print("Octave's times for the MEX files (build/oct) and the oct-files (build/octfile) of one "
      "tree; medians of %s rounds, the builds interleaved, MEX/oct the median of the rounds' "
      "ratios (how many times as fast the oct-file is); minor page faults per call in "
      "parentheses." % rounds)
print()
print("CPU %s (%s, family %s model %s), dt2d kernel %s; pinned to cores %s; %s; glibc %s, "
      "no tunable; transparent_hugepage %s; %s s." % (
          lscpu("Model name"), platform.machine(), lscpu("CPU family"), lscpu("Model"), kernel,
          cores, octave, platform.libc_ver()[1], thp, seconds))
print("Command: `bash bench/octave_builds.sh %s`" % args)
print()
print("| case | threads | MEX | oct-file | MEX/oct | target |")
print("|---|---|---|---|---|---|")
rows = []
for side in (2048, 4096):
    for t in (1, 8):
        k = "map%d/%d" % (side, t)
        rows.append(("`deformpool` %d², ms" % side, t, k, k, "≥ %s" % (1.8 if t == 1 else 3)))
for t in (1, 8):
    rows.append(("pyramid, one `deformpool_batch` call, ms", t, "batch/%d" % t,
                 "batch/%d" % t, ""))
    rows.append(("pyramid, loop of 656 `deformpool` calls, ms", t, "loop/%d" % t,
                 "loop/%d" % t, ""))
    rows.append(("pyramid, MEX loop against one oct-file call, ms", t, "loop/%d" % t,
                 "batch/%d" % t, "≥ %s" % (1.3 if t == 1 else 4)))
for t in (1, 8):
    rows.append(("`deformpool` 16², µs per call", t, "pool16/%d" % t, "pool16/%d" % t,
                 "≥ 0.971 (oct ≤ 1.03× MEX)"))
    rows.append(("`seqlab_stateScores`, 10 nodes, µs per call", t, "states10/%d" % t,
                 "states10/%d" % t, "≥ 0.971"))
for name, t, km, ko, target in rows:
    if not v[(km, "mex")] or not v[(ko, "oct")]:
        continue
    print("| %s | %d | %.2f%s | %.2f%s | %.2f | %s |" % (
        name, t, med(km, "mex"), faults(km, "mex"), med(ko, "oct"), faults(ko, "oct"),
        ratio(km, ko), target))
PY
