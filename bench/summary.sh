#!/usr/bin/env bash
# The README's performance summary: one table and one plot of ms per call on square maps
# (256^2 to 4096^2, each onto a grid of its size) and the detector pyramid (656 maps, one
# deformpool_batch call), for
#   the module through the stand-in host (bench_opencv's module/T<t>, bench_batch's batch),
#   the module's oct-files from Octave (bench/octave_large_maps.m, bench/octave_batch_cost.m),
#   VLFeat on one thread (bench_pool's vlfeat; on the pyramid, its 656 maps one after another),
#   OpenCV's distance transform of a binary map (bench_opencv's opencv/T<t>),
# each at one thread pinned to one core (the first of cores) and at 8 threads pinned to cores.
# Each round runs every piece once, a process of its own, in a new random order; a figure is
# the median over the rounds.  Prints the CPU, the load before and after, the command and a
# markdown table; with a PNG it also draws ns per map element as bars (needs gnuplot).
#   bash bench/summary.sh [build-dir] [rounds] [cores] [png-file]
# Builds what it runs in build-dir first (bench_opencv needs OpenCV, bench_pool's vlfeat VLFeat).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
cores=${3:-0-7}
png=${4:-}
one=${cores%%[-,]*}
unset GLIBC_TUNABLES DEFORMPOOL_NUM_THREADS
cmake --build "$build" -j6 --target bench_pool bench_opencv bench_batch octave_oct >/dev/null
for f in bench/bench_pool bench/bench_opencv bench/bench_batch octfile/deformpool.oct \
         octfile/deformpool_batch.oct; do
  [ -e "$build/$f" ] || { echo "no $build/$f after building" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
load0=$(cut -d' ' -f1-3 /proc/loadavg)

# A process's first large calls can take several times what the later ones take (the
# kernel finding huge pages after other fresh memory), so each benchmark warms up first.
bench() {  # bench OUT CORES PROGRAM FILTER
  taskset -c "$2" "$build/bench/$3" --benchmark_filter="$4" --benchmark_format=json \
    --benchmark_min_warmup_time=0.5 --benchmark_min_time=1 \
    --benchmark_out="$1" --benchmark_out_format=json >/dev/null 2>&1
}
octave_run() {  # octave_run OUT CORES THREADS
  DEFORMPOOL_NUM_THREADS=$3 taskset -c "$2" octave-cli --no-gui --no-window-system --norc \
    --no-history --quiet --path "$build/octfile" --path bench --eval \
    "octave_large_maps(256, 41); octave_large_maps(1024, 15); octave_large_maps(2048, 9);
     octave_large_maps(4096, 5); octave_batch_cost($3, 10, 0)" >"$1"
}
start=$SECONDS
for ((r = 0; r < rounds; r++)); do
  for piece in $(shuf -e vlfeat cv1 cv8 batch1 batch8 oct1 oct8); do
    out="$tmp/$piece-$r"
    case $piece in
      vlfeat) bench "$out" "$one" bench_pool '^vlfeat/(256/256|1024/1024|2048/2048|4096/4096|pyramid)$' ;;
      cv1) bench "$out" "$one" bench_opencv '/T1/' ;;
      cv8) bench "$out" "$cores" bench_opencv '/T8/' ;;
      batch1) bench "$out" "$one" bench_batch '^batch/pyramid/T1/' ;;
      batch8) bench "$out" "$cores" bench_batch '^batch/pyramid/T8/' ;;
      oct1) octave_run "$out" "$one" 1 ;;
      oct8) octave_run "$out" "$cores" 8 ;;
    esac
  done
done

python3 - "$tmp" "$rounds" "$cores" "$one" "$load0" "$((SECONDS - start))" "$png" "$*" <<'PY'
import collections, glob, json, os, platform, statistics, subprocess, sys
tmp, rounds, cores, one, load0, seconds, png, args = sys.argv[1:]
# (column, case) -> [ms per call, one per round]; cases "256".."4096", "pyramid".
ms = collections.defaultdict(list)
elements, kernel, opencv = {}, "?", "?"
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for path in sorted(glob.glob(os.path.join(tmp, "*"))):
    piece = os.path.basename(path).split("-")[0]
    if piece.startswith("oct"):
        t = piece[3:]
        for line in open(path):
            key, value = line.split()[:2]
            if key.isdigit():
                ms[("oct" + t, key)].append(float(value))
            elif key == "batch" + t:
                ms[("oct" + t, "pyramid")].append(float(value))
        continue
    data = json.load(open(path))
    kernel = data["context"].get("dt2d_kernel", kernel)
    opencv = data["context"].get("opencv", opencv)
    for b in data["benchmarks"]:
        name = b["run_name"].removesuffix("/real_time")
        impl, rest = name.split("/", 1)
        t = scale[b["time_unit"]] * b["real_time"]
        if piece == "vlfeat":
            case = rest.split("/")[0]
            elements[case] = b["elements"]
            ms[("vlfeat", case)].append(t)
        elif piece.startswith("cv"):
            ms[(impl + piece[2:], rest.split("/")[1])].append(t)
        else:
            ms[("module" + piece[5:], "pyramid")].append(t)

cols = [("module1", "stand-in, 1 thread"), ("module8", "stand-in, 8"),
        ("oct1", "Octave oct-file, 1"), ("oct8", "Octave oct-file, 8"),
        ("vlfeat", "VLFeat, 1"), ("opencv1", "OpenCV, 1"), ("opencv8", "OpenCV, 8")]
cases = ["256", "1024", "2048", "4096", "pyramid"]
label = {c: "%s²" % c for c in cases}
label["pyramid"] = "pyramid, 656 maps"
med = {k: statistics.median(v) for k, v in ms.items()}

def lscpu(field):
    return next((l.split(":", 1)[1].strip() for l in subprocess.run(
        ["lscpu"], capture_output=True, text=True).stdout.splitlines()
        if l.startswith(field + ":")), "?")

octave = subprocess.run(["octave-cli", "--version"], capture_output=True,
                        text=True).stdout.split("\n")[0]
print("CPU %s (%s, family %s model %s, %s CPUs), dt2d kernel %s; one thread pinned to core %s, "
      "8 threads to cores %s; OpenCV %s; %s; medians of %s rounds, each piece a process of its "
      "own, pieces in random order; load average %s before, %s after; %s s." % (
          lscpu("Model name"), platform.machine(), lscpu("CPU family"), lscpu("Model"),
          os.cpu_count(), kernel, one, cores, opencv, octave, rounds, load0,
          " ".join(open("/proc/loadavg").read().split()[:3]), seconds))
print("Command: `bash bench/summary.sh %s`" % args)
print()
print("| ms per call | " + " | ".join(c[1] for c in cols) + " |")
print("|---" * (len(cols) + 1) + "|")
for case in cases:
    cells = ["%.3g" % med[(c, case)] if (c, case) in med else "–" for c, _ in cols]
    print("| %s | %s |" % (label[case], " | ".join(cells)))

if png:
    rows = []
    for case in cases:
        n = elements.get(case) or (int(case) ** 2 if case.isdigit() else None)
        rows.append('"%s" %s\n' % (label[case].split(",")[0], " ".join(
            "%g" % (med[(c, case)] * 1e6 / n) if (c, case) in med and n else "NaN"
            for c, _ in cols)))
    colours = ["#38761d", "#93c47d", "#0b5394", "#6fa8dc", "#e69138", "#674ea7", "#b4a7d6"]
    plots = ["'-' using %d:xtic(1) lc rgb '%s' title '%s'" % (k + 2, colours[k], name)
             for k, (_, name) in enumerate(cols)]
    script = ("set terminal pngcairo size 900,480 noenhanced font 'sans,11'\n"
              "set output '%s'\nset style data histogram\nset style histogram clustered gap 1\n"
              "set style fill solid border -1\nset boxwidth 0.9\nset key outside right top\n"
              "set ylabel 'ns per map element'\nset yrange [0:*]\nset grid ytics\n"
              "set title 'deformpool, VLFeat and OpenCV (%s, %s)'\n" % (
                  png, lscpu("Model name"), kernel))
    script += "plot " + ", ".join(plots) + "\n" + ("".join(rows) + "e\n") * len(cols)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print()
    print("wrote", png)
PY
