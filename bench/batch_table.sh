#!/usr/bin/env bash
# Runs bench_batch (one deformpool_batch call on the detector pyramid against the loop of
# deformpool calls, with each call's outputs dropped at once or kept to the end) in one
# process pinned to a set of cores, the benchmarks interleaved at random, and prints the
# medians over repetitions: ms and page faults per call, and each one's speed over the loop's.
#   bash bench/batch_table.sh [build-dir] [repetitions] [cores] [benchmark arguments...]
# cores is a taskset list (default 0-7); e.g. one core and --benchmark_filter=T1 for the
# single-threaded figures alone.
set -euo pipefail
build=${1:-build}
reps=${2:-15}
cores=${3:-0-7}
shift $(($# < 3 ? $# : 3))
bin="$build/bench/bench_batch"
[ -x "$bin" ] || { echo "no $bin: build the bench_batch target first" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
taskset -c "$cores" "$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null
python3 "$(dirname "$0")/median_table.py" "$json" loop
