#!/usr/bin/env bash
# Reads each MEX module with readelf and fails when it could not load in MATLAB, or would show
# MATLAB more than its entry point:
#  - a defined dynamic symbol other than mexFunction@@MEX (and the ABS symbol of node MEX);
#  - a version node other than MEX and the file's base node;
#  - a NEEDED library other than the host's libmx and libmex, the C, math and threads
#    libraries and the C++ runtime;
#  - a call to glibc's pthread_create without libpthread.so.0 among the NEEDED libraries:
#    before glibc 2.34 the function is there, not in libc;
#  - a required symbol version newer than the oldest runtime MATLAB ships or runs on:
#    GLIBC_2.28, GLIBCXX_3.4.21, CXXABI_1.3.9 and, for libgcc_s, GCC_4.8.0 (the unwinder
#    of the same compiler generation as GLIBCXX_3.4.21).  Versions are compared number by
#    number, so 3.4.9 is older than 3.4.21.  Versions that libmx and libmex themselves define
#    belong to the host and pass; any other version family fails;
#  - an RPATH or RUNPATH.
#
# Usage: check_module_abi.sh [--readelf PATH] [--skip REASON] MODULE...
# Exits 0 when every module passes, 1 when one does not, 2 on a usage error, and 77 (the
# test's skip code) with --skip, for builds where a check does not apply.
set -euo pipefail

readelf=readelf
while [ $# -gt 0 ]; do
  case "$1" in
    --readelf) readelf="$2"; shift 2 ;;
    --skip) echo "skipped: $2"; exit 77 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--readelf PATH] [--skip REASON] MODULE..." >&2; exit 2; }
export LC_ALL=C

allowed_needed=" libmx.so libmex.so libc.so.6 libm.so.6 libpthread.so.0 libstdc++.so.6 libgcc_s.so.1 "
host_libs=" libmx.so libmex.so "
declare -A newest=([GLIBC]=2.28 [GLIBCXX]=3.4.21 [CXXABI]=1.3.9 [GCC]=4.8.0)

# version_newer A B: true when dotted number A is newer than B.
version_newer() {
  local IFS=.
  local -a a=($1) b=($2)
  local i n=$(( ${#a[@]} > ${#b[@]} ? ${#a[@]} : ${#b[@]} ))
  for ((i = 0; i < n; i++)); do
    local x=$((10#${a[i]:-0})) y=$((10#${b[i]:-0}))
    ((x > y)) && return 0
    ((x < y)) && return 1
  done
  return 1
}

status=0
for module in "$@"; do
  problems=()
  if [ ! -f "$module" ]; then
    echo "$module: FAIL (no such file)"
    status=1
    continue
  fi

  # Defined dynamic symbols: Num Value Size Type Bind Vis Ndx Name.
  entry=0
  starts_threads=0
  while read -r _ _ _ type bind _ ndx name; do
    if [ "$ndx" = UND ]; then
      [[ "$name" != pthread_create@GLIBC_* ]] || starts_threads=1
      continue
    fi
    [ "$bind" = LOCAL ] && continue
    if [ "$name" = "mexFunction@@MEX" ] && [ "$type" = FUNC ]; then
      entry=1
    elif [ "$name" = MEX ] && [ "$ndx" = ABS ]; then
      :
    else
      problems+=("exports $name")
    fi
  done < <("$readelf" --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8')
  [ "$entry" = 1 ] || problems+=("does not export mexFunction under the version node MEX")

  # Version definitions, and the versions each needed library must provide.
  lib=""
  while read -r line; do
    if [[ "$line" =~ Flags:\ ([A-Za-z|\ ]+)\ +Index:\ [0-9]+\ +Cnt:\ [0-9]+\ +Name:\ ([^ ]+) ]]; then
      flags="${BASH_REMATCH[1]}" node="${BASH_REMATCH[2]}"
      [[ "$flags" == *BASE* || "$node" == MEX ]] || problems+=("defines version node $node")
    elif [[ "$line" =~ File:\ ([^ ]+) ]]; then
      lib="${BASH_REMATCH[1]}"
    elif [[ "$line" =~ Name:\ ([^ ]+)\ +Flags:.*Version:\ [0-9]+ ]]; then
      version="${BASH_REMATCH[1]}"
      [[ "$host_libs" == *" $lib "* ]] && continue
      if [[ "$version" =~ ^(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9]+(\.[0-9]+)*)$ ]]; then
        family="${BASH_REMATCH[1]}" number="${BASH_REMATCH[2]}"
        if version_newer "$number" "${newest[$family]}"; then
          problems+=("needs version $version from $lib (newest allowed ${family}_${newest[$family]})")
        fi
      else
        problems+=("needs version $version from $lib (not a runtime version MATLAB provides)")
      fi
    fi
  done < <("$readelf" -V -W "$module")

  # Libraries and search paths.
  libpthread=0
  while read -r line; do
    if [[ "$line" =~ \(NEEDED\).*\[(.*)\] ]]; then
      needed="${BASH_REMATCH[1]}"
      [ "$needed" != libpthread.so.0 ] || libpthread=1
      [[ "$allowed_needed" == *" $needed "* ]] || problems+=("needs library $needed")
    elif [[ "$line" =~ \((RPATH|RUNPATH)\).*\[(.*)\] ]]; then
      problems+=("has ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}")
    fi
  done < <("$readelf" -d -W "$module")
  [ "$starts_threads" = 0 ] || [ "$libpthread" = 1 ] ||
    problems+=("calls pthread_create but does not list libpthread.so.0")

  if [ ${#problems[@]} -eq 0 ]; then
    echo "$module: OK"
  else
    echo "$module: FAIL"
    printf '  %s\n' "${problems[@]}"
    status=1
  fi
done
exit $status
