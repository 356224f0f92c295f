#!/usr/bin/env bash
# The pyramids of several images pooled in Octave worker processes (the parallel package's
# parcellfun, one deformpool_batch call per image, one thread per process) against the serial
# loop: each count of processes pinned to that many cores, the counts interleaved round by
# round, medians.
#   bash bench/octave_parallel_cost.sh [build-dir] [rounds] [first-core] [images]
# Needs the Octave modules (cmake --build build --target octave_mex) and octave-parallel;
# process counts above the cores from first-core on are left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
first=${3:-0}
images=${4:-16}
cores=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
counts=()
for p in 1 2 4 8; do
  [ $((first + p)) -le "$cores" ] && counts+=("$p")
done
for ((r = 0; r < rounds; r++)); do
  for p in $(shuf -e "${counts[@]}"); do
    taskset -c "$first-$((first + p - 1))" octave-cli --no-gui --no-window-system --norc \
      --no-history --quiet --path "$build/oct" --path "$here/../tests/parallel" --path "$here" \
      --eval "octave_parallel_cost($p, $images, 1)" >>"$tmp/times"
  done
done
python3 - "$tmp/times" "$images" "$first" "$rounds" <<'PY'
import collections, statistics, subprocess, sys
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    _, p, ms = line.split()
    times[int(p)].append(float(ms))
model = next((l.split(":", 1)[1].strip() for l in subprocess.run(
    ["lscpu"], capture_output=True, text=True).stdout.splitlines()
    if l.startswith("Model name:")), "unknown CPU")
print("%s pyramids (656 maps each) from Octave, one deformpool_batch call per image and one"
      " thread per process;" % sys.argv[2])
print("CPU %s, P processes pinned to P cores from core %s; median of %s rounds" %
      (model, sys.argv[3], sys.argv[4]))
print("%-10s %10s %8s" % ("processes", "ms", "speedup"))
base = statistics.median(times[1])
for p in sorted(times):
    m = statistics.median(times[p])
    print("%-10d %10.1f %8.2f" % (p, m, base / m))
PY
