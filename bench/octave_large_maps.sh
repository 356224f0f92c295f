#!/usr/bin/env bash
# Large maps through Octave's MEX interface: deformpool on a side x side map onto a grid of its
# size at 1024^2, 2048^2 and 4096^2, on 1 and 8 threads, with the environment as it is and with
# glibc's huge-page tunable (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, glibc 2.35 and later), each
# setting in an Octave process of its own, the settings in a new random order each round.
# Prints the median over the rounds of each process's median call, in ms, and the minor page
# faults per call.
#   bash bench/octave_large_maps.sh [build-dir] [rounds] [cores]
# Needs the octave_mex target built in build-dir; cores is a taskset list (default 0-7).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
cores=${3:-0-7}
[ -e "$build/oct/deformpool.mex" ] || { echo "no $build/oct/deformpool.mex: build octave_mex" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  for setting in $(shuf -e {1024,2048,4096}:{1,8}:{plain,hugetlb}); do
    IFS=: read -r side threads env <<<"$setting"
    tunable=()
    [ "$env" = plain ] || tunable=(env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
    calls=$((side == 4096 ? 5 : side == 2048 ? 9 : 21))
    line=$("${tunable[@]}" env DEFORMPOOL_NUM_THREADS="$threads" taskset -c "$cores" \
      octave-cli --no-gui --no-window-system --norc --no-history --quiet \
      --path "$build/oct" --path bench --eval "octave_large_maps($side, $calls)")
    echo "$threads $env $line" >>"$out"
  done
done
python3 - "$out" "$cores" <<'PY'
import statistics, subprocess, sys
rows = {}
for line in open(sys.argv[1]):
    threads, env, side, ms, faults = line.split()
    rows.setdefault((int(side), int(threads), env), []).append((float(ms), float(faults)))
model = next((l.split(":", 1)[1].strip() for l in subprocess.run(
    ["lscpu"], capture_output=True, text=True).stdout.splitlines()
    if l.startswith("Model name:")), "unknown CPU")
thp = open("/sys/kernel/mm/transparent_hugepage/enabled").read().strip()
print("Octave MEX build, CPU %s, pinned to cores %s, transparent_hugepage %s; medians" %
      (model, sys.argv[2], thp))
print("%-6s %3s %12s %10s %12s %10s" % ("map", "T", "plain_ms", "faults", "hugetlb_ms", "faults"))
for side in (1024, 2048, 4096):
    for t in (1, 8):
        p, h = rows.get((side, t, "plain")), rows.get((side, t, "hugetlb"))
        if not p or not h:
            continue
        med = lambda v, i: statistics.median(x[i] for x in v)
        print("%-6s %3d %12.2f %10.0f %12.2f %10.0f" % ("%d^2" % side, t, med(p, 0), med(p, 1),
                                                        med(h, 0), med(h, 1)))
PY
