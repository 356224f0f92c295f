#!/usr/bin/env bash
# Reads each Windows MEX module with objdump and fails when it could not load in MATLAB on
# 64-bit Windows, would show MATLAB more than its entry point, or could fault there:
#  - not a 64-bit x86 DLL;
#  - an export other than mexFunction, or no mexFunction;
#  - an imported DLL other than the host's libmx.dll and libmex.dll and Windows' own
#    (kernel32.dll, msvcrt.dll, and the universal C runtime: ucrtbase.dll, api-ms-win-crt-*):
#    a MinGW runtime DLL such as libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll
#    is not on a MATLAB user's machine;
#  - with --host-def, a function imported from libmx.dll or libmex.dll that the given .def
#    files of the host functions do not list;
#  - an aligned 256- or 512-bit vector move to or from memory (vmovapd, vmovaps, vmovdqa*,
#    vmovnt*).  64-bit Windows aligns the stack to 16 bytes only and GCC does not realign it
#    for such values, so a compiler that spills a ymm or zmm register with an aligned move
#    makes a module that faults on some runs and not others, which the tests under Wine
#    need not show (there the stack may happen to be aligned more).  Debian's MinGW-w64
#    GCC emits unaligned moves instead, and the vector code of the modules only loads and
#    stores unaligned.  Loads of constants (rip-relative, from .rdata, which the linker
#    aligns as the object asks) are not stack accesses and pass.
#
# Usage: check_module_pe.sh [--objdump PATH] [--host-def FILE]... MODULE...
# Exits 0 when every module passes, 1 when one does not, 2 on a usage error.
set -euo pipefail

objdump=objdump
defs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --objdump) objdump="$2"; shift 2 ;;
    --host-def) defs+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--objdump PATH] [--host-def FILE]... MODULE..." >&2; exit 2; }
export LC_ALL=C

host_dlls=" libmx.dll libmex.dll "
system_dlls=" kernel32.dll msvcrt.dll ucrtbase.dll "

# Functions of each host DLL, from the .def files ("LIBRARY name" then "EXPORTS" and one
# name a line), as " dll:function " words.
host_functions=" "
for def in ${defs[@]+"${defs[@]}"}; do
  [ -f "$def" ] || { echo "no such .def file: $def" >&2; exit 2; }
  dll=""
  while read -r word rest; do
    case "$word" in
      ''|';'*|EXPORTS) ;;
      LIBRARY) dll=$(tr 'A-Z' 'a-z' <<<"${rest%% *}") ;;
      *) host_functions+="$dll:$word " ;;
    esac
  done < "$def"
done

status=0
for module in "$@"; do
  problems=()
  if [ ! -f "$module" ]; then
    echo "$module: FAIL (no such file)"
    status=1
    continue
  fi

  headers=$("$objdump" -p "$module")
  grep -q 'file format pei-x86-64' <<<"$headers" || problems+=("is not a 64-bit x86 Windows image")
  awk '/^Characteristics/ { c = 1; next } c && /^$/ { exit } c && $1 == "DLL" { f = 1 } END { exit !f }' \
    <<<"$headers" || problems+=("is not a DLL")

  # Exports: the entries of the name table, and the size of the address table, which also
  # counts exports that have an ordinal only.
  entry=0
  while read -r name; do
    if [ "$name" = mexFunction ]; then entry=1; else problems+=("exports $name"); fi
  done < <(awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^$/ { exit }
                t && $1 == "[" { print $3; next } t { print $2 }' <<<"$headers")
  [ "$entry" = 1 ] || problems+=("does not export mexFunction")
  addresses=$(awk '/Export Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }' <<<"$headers")
  if [ -n "$addresses" ] && [ $((16#$addresses)) -gt 1 ]; then
    problems+=("has $((16#$addresses)) exports in its address table")
  fi

  # Imports: each DLL, and each function taken from a host DLL.
  dll=""
  while IFS= read -r line; do
    if [[ "$line" =~ DLL\ Name:\ (.*)$ ]]; then
      dll="${BASH_REMATCH[1]}"
      lower=$(tr 'A-Z' 'a-z' <<<"$dll")
      if [[ "$host_dlls" == *" $lower "* ]]; then
        :
      elif [[ "$system_dlls" == *" $lower "* || "$lower" == api-ms-win-crt-*.dll ]]; then
        dll=""
      else
        problems+=("imports $dll")
        dll=""
      fi
    elif [ -z "$dll" ] || [ ${#defs[@]} -eq 0 ] || [[ "$line" =~ ^[[:space:]]*vma: ]]; then
      :
    elif [[ "$line" =~ ^[[:space:]]*$ ]]; then
      dll=""  # the end of this DLL's entries
    elif [[ "$line" =~ ^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+([A-Za-z_][A-Za-z0-9_@]*)$ ]]; then
      fn="${BASH_REMATCH[1]}"
      [[ "$host_functions" == *" $lower:$fn "* ]] ||
        problems+=("imports $fn from $dll, which is not a listed host function")
    else
      problems+=("imports an entry of $dll by ordinal or in a form not understood: $line")
    fi
  done <<<"$headers"

  # Aligned wide vector moves with a memory operand other than a constant.
  aligned=$("$objdump" -d --no-show-raw-insn "$module" |
    grep -E '[[:space:]]vmov(ap[sd]|dqa(32|64)?|nt[a-z0-9]*)[[:space:]]' |
    grep -E '%[yz]mm' | grep -v '(%rip)' | grep -c '(' || true)
  [ "$aligned" = 0 ] ||
    problems+=("has $aligned aligned 256/512-bit vector moves to or from memory")

  if [ ${#problems[@]} -eq 0 ]; then
    echo "$module: OK"
  else
    echo "$module: FAIL"
    printf '  %s\n' "${problems[@]}"
    status=1
  fi
done
exit $status
