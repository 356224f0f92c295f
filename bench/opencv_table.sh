#!/usr/bin/env bash
# Runs bench_opencv (the module against OpenCV's distance transform, both on one thread and
# on 8, at 256^2 to 4096^2) pinned to a set of cores, the benchmarks of a run
# interleaved at random, and prints the medians over repetitions: ms and page faults per
# call, and the module's speed over OpenCV's.  Two runs, each a process of its own: blocks
# as glibc's allocator hands them out, then every block in fresh pages (BENCH_FRESH_PAGES).
#   bash bench/opencv_table.sh [build-dir] [repetitions] [cores]
# cores is a taskset list (default 0-7).  bench_opencv is built only where CMake finds
# OpenCV's core and imgproc (Debian: libopencv-dev).
set -euo pipefail
build=${1:-build}
reps=${2:-9}
cores=${3:-0-7}
bin="$build/bench/bench_opencv"
[ -x "$bin" ] || { echo "no $bin: build the bench_opencv target (needs OpenCV) first" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
for fresh in "" 1; do
  BENCH_FRESH_PAGES=$fresh taskset -c "$cores" "$bin" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
    --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
  python3 "$(dirname "$0")/median_table.py" "$json" opencv
done
