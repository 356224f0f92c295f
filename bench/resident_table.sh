#!/usr/bin/env bash
# Runs bench_resident (2,000 deformpool calls of mixed sizes through the stand-in host) with the
# huge-page advice and without it, the two alternated, and prints the medians of the last line
# of each run and the ratios advice / no advice.
#   bash bench/resident_table.sh [build-dir] [rounds] [cores]
# cores is a taskset list (default 0-7); DEFORMPOOL_NUM_THREADS is passed on as it is set.
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
cores=${3:-0-7}
bin="$build/bench/bench_resident"
[ -x "$bin" ] || { echo "no $bin: build the bench_resident target first" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  for setting in $(shuf -e on off); do
    flag=()
    [ "$setting" = off ] && flag=(--no-advice)
    taskset -c "$cores" "$bin" "${flag[@]}" | tail -1 >>"$out"
  done
done
python3 - "$out" "$rounds" "$cores" <<'PY'
import statistics, sys
rows = {"on": [], "off": []}
for line in open(sys.argv[1]):
    f = dict(kv.split("=") for kv in line.split())
    rows[f["advice"]].append({k: float(v) for k, v in f.items() if k != "advice"})
keys = ["rss_mib", "peak_mib", "anon_huge_mib", "minflt", "seconds"]
med = {s: {k: statistics.median(r[k] for r in rows[s]) for k in keys} for s in rows}
print(f"bench_resident: {int(rows['on'][0]['calls'])} calls, "
      f"medians of {sys.argv[2]} runs each, alternated, cores {sys.argv[3]}")
print(f"{'advice':8}" + "".join(f"{k:>15}" for k in keys))
for s in ("on", "off"):
    print(f"{s:8}" + "".join(f"{med[s][k]:15.1f}" for k in keys))
print(f"{'on/off':8}" + "".join(
    f"{med['on'][k] / med['off'][k]:15.3f}" if med["off"][k] else f"{'-':>15}" for k in keys))
PY
