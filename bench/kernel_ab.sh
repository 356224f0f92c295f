#!/usr/bin/env bash
# dt2d of two to four builds timed in pairs (bench/kernel_ab.cpp): each build is a git
# revision of this repository or a source tree, whose own `dt` library is built with its own
# CMake (Release) and linked in behind bench/kernel_ab_shim.cpp with every other symbol
# hidden, so that one program runs them all, round by round.  Prints each build's ns per map
# element (ratios to 256^2) and its time against the first build's in the same rounds.
#   bash bench/kernel_ab.sh [rounds] rev-or-dir rev-or-dir [...]
# AB_CASES limits the cases ("256,2048"), AB_KERNELS the kernels ("avx2").  Pin it to one
# core, e.g. taskset -c 14 bash bench/kernel_ab.sh 15 c953299 HEAD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=15
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
[ $# -ge 2 ] && [ $# -le 4 ] || { echo "usage: $0 [rounds] build build [build [build]]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entries=(ab_count ab_name ab_supported ab_pool)
labels=()
i=0
for b in "$@"; do
  if [ -d "$b" ]; then
    src=$(cd "$b" && pwd)
    labels+=("$(basename "$src")")
  else
    src=$work/src$i
    mkdir -p "$src"
    git -C "$root" archive "$b" | tar -x -C "$src"
    labels+=("$b")
  fi
  echo "building $b" >&2
  cmake -S "$src" -B "$work/build$i" -DCMAKE_BUILD_TYPE=Release >"$work/cmake$i.log" 2>&1 ||
    { cat "$work/cmake$i.log" >&2; exit 1; }
  cmake --build "$work/build$i" --target dt -j "$(nproc)" >"$work/make$i.log" 2>&1 ||
    { cat "$work/make$i.log" >&2; exit 1; }
  g++ -O2 -std=c++17 -I"$src" -c "$root/bench/kernel_ab_shim.cpp" -o "$work/shim$i.o"
  ld -r -o "$work/joined$i.o" "$work/shim$i.o" --whole-archive "$work/build$i/deformpool/libdt.a"
  keep=() rename=()
  for e in "${entries[@]}"; do
    keep+=(--keep-global-symbol="$e")
    rename+=(--redefine-sym "$e=t${i}_$e")
  done
  # Each build keeps its own copies of inline and template code: the section groups that
  # would let the linker share them across builds go, and their symbols turn local.
  objcopy --remove-section=.group "${keep[@]}" "$work/joined$i.o" "$work/kept$i.o"
  objcopy "${rename[@]}" "$work/kept$i.o" "$work/t$i.o"
  i=$((i + 1))
done
g++ -O2 -std=c++17 -DAB_BUILDS=$# -I"$root" "$root/bench/kernel_ab.cpp" "$work"/t[0-9].o \
  -pthread -o "$work/kernel_ab"
"$work/kernel_ab" "$rounds" "${labels[@]}"
