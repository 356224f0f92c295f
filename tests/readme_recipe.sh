#!/usr/bin/env bash
# Runs one of the build recipes of a Markdown file of the project (README.md or a page of docs/)
# exactly as it stands there: the fenced block after the line "<!-- checked: NAME -->".
#   readme_recipe.sh FILE SOURCE-ROOT WORK-DIR OCTAVE-CLI NAME [BUILD-DIR]
# octave-octfile (sh) builds the oct-files into octfilebuild/ from the project root,
# octave-mkoctfile (sh) and octave-mex (Octave) the MEX files into octbuild/, matlab-mex
# (MATLAB) into mexbuild/, here in Octave through a stand-in for MATLAB's mex
# (tests/matlab_mex/mex.m): each runs in WORK-DIR, which holds a fresh copy of the sources, of
# cmake/ and of tests/matlab; then the MATLAB-language tests run on what it built, which must be
# every module of its kind (an oct-file alone, a MEX file beside its help file), and WORK-DIR
# must hold nothing else (a build that leaves files in the root shadows other builds on
# Octave's path).
# octave-cmake runs the block's Octave commands (not its cmake lines) in WORK-DIR, where
# build/ is BUILD-DIR and examples/ and tests/ are the sources'.
set -euo pipefail
doc=$1 src=$2 work=$3 octave=$4 name=$5 build=${6:-}
shown=${doc#"$src"/}   # the file as its messages name it

block=$(awk -v mark="<!-- checked: $name -->" '
  $0 == mark { armed = 1; next }
  armed == 1 && /^```/ { armed = 2; next }
  armed == 2 && /^```$/ { exit }
  armed == 2 { print }
  armed == 1 && !/^```/ { exit 1 }
' "$doc") || { echo "$shown: no fenced block right after <!-- checked: $name -->"; exit 1; }
[ -n "$block" ] || { echo "$shown: no recipe marked <!-- checked: $name -->"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
quiet=(--no-gui --no-window-system --norc --no-history --quiet)
case $name in
  octave-octfile | octave-mkoctfile | octave-mex | matlab-mex)
    cp -r "$src/host" "$src/deformpool" "$src/seqlab" "$src/platform" "$src/cmake" .
    mkdir tests && cp -r "$src/tests/matlab" tests/
    echo "== the recipe, from $shown"
    printf '%s\n' "$block"
    echo "=="
    case $name in
      octave-octfile) out=octfilebuild ;;
      matlab-mex) out=mexbuild ;;
      *) out=octbuild ;;
    esac
    case $name in
      octave-octfile | octave-mkoctfile)
        # The recipe's own octave-cli line runs the tests.
        PATH="$(dirname "$octave"):$PATH" bash -euo pipefail -c "$block"
        ;;
      octave-mex)
        "$octave" "${quiet[@]}" --eval "$block"
        "$octave" "${quiet[@]}" --path tests/matlab --eval "run_tests('$out')"
        ;;
      matlab-mex)
        "$octave" "${quiet[@]}" --path "$src/tests/matlab_mex" --eval "$block"
        "$octave" "${quiet[@]}" --path tests/matlab --eval "run_tests('$out')"
        ;;
    esac
    for m in deformpool deformpool_batch seqlab_stateScores seqlab_addLabelCounts \
             seqlab_forwardBackward seqlab_addExpectedCounts seqlab_viterbi seqlab_objective \
             seqlab_decode; do
      if [ "$out" = octfilebuild ]; then
        # A help file or a MEX file beside an oct-file would only be in its way.
        [ -f "$out/$m.oct" ] && [ ! -e "$out/$m.m" ] && [ ! -e "$out/$m.mex" ] ||
          { echo "$out/ lacks $m.oct or holds $m.m or $m.mex besides it"; exit 1; }
      else
        [ -f "$out/$m.mex" ] && [ -f "$out/$m.m" ] ||
          { echo "$out/ lacks $m.mex or its help file $m.m"; exit 1; }
      fi
    done
    left=$(ls -A | grep -vxE "host|deformpool|seqlab|platform|cmake|tests|$out" || true)
    [ -z "$left" ] || { echo "the recipe left files in the project root: $left"; exit 1; }
    ;;
  octave-cmake)
    ln -s "$build" build
    ln -s "$src/examples" examples
    ln -s "$src/tests" tests
    lines=$(printf '%s\n' "$block" | grep '^octave-cli ') ||
      { echo "$shown: the octave-cmake block has no octave-cli command"; exit 1; }
    while IFS= read -r line; do
      echo "== $line"
      PATH="$(dirname "$octave"):$PATH" bash -euo pipefail -c "$line"
    done <<<"$lines"
    ;;
  *)
    echo "readme_recipe.sh: no way to run a recipe named $name"
    exit 1
    ;;
esac
