#!/usr/bin/env bash
# Runs one of README.md's build recipes exactly as it stands there: the fenced block after the
# line "<!-- checked: NAME -->".
#   readme_recipe.sh README SOURCE-ROOT WORK-DIR OCTAVE-CLI NAME [BUILD-DIR]
# octave-mkoctfile (sh) and octave-mex (Octave) build the modules into octbuild/ from the
# project root, matlab-mex (MATLAB) into mexbuild/, here in Octave through a stand-in for
# MATLAB's mex (tests/matlab_mex/mex.m): each runs in WORK-DIR, which holds a fresh copy of the
# sources and of tests/matlab; then the MATLAB-language tests run on what it built, and
# WORK-DIR must hold nothing else (a build that leaves files in the root shadows other builds
# on Octave's path).
# octave-cmake runs the block's Octave commands (not its cmake lines) in WORK-DIR, where
# build/ is BUILD-DIR and examples/ and tests/ are the sources'.
set -euo pipefail
readme=$1 src=$2 work=$3 octave=$4 name=$5 build=${6:-}

block=$(awk -v mark="<!-- checked: $name -->" '
  $0 == mark { armed = 1; next }
  armed == 1 && /^```/ { armed = 2; next }
  armed == 2 && /^```$/ { exit }
  armed == 2 { print }
  armed == 1 && !/^```/ { exit 1 }
' "$readme") || { echo "README.md: no fenced block right after <!-- checked: $name -->"; exit 1; }
[ -n "$block" ] || { echo "README.md: no recipe marked <!-- checked: $name -->"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
quiet=(--no-gui --no-window-system --norc --no-history --quiet)
case $name in
  octave-mkoctfile | octave-mex | matlab-mex)
    cp -r "$src/host" "$src/deformpool" "$src/seqlab" "$src/platform" .
    mkdir tests && cp -r "$src/tests/matlab" tests/
    echo "== the recipe, from README.md"
    printf '%s\n' "$block"
    echo "=="
    if [ "$name" = octave-mkoctfile ]; then
      # The recipe's own octave-cli line runs the tests.
      PATH="$(dirname "$octave"):$PATH" bash -euo pipefail -c "$block"
      out=octbuild
    elif [ "$name" = octave-mex ]; then
      "$octave" "${quiet[@]}" --eval "$block"
      out=octbuild
    else
      "$octave" "${quiet[@]}" --path "$src/tests/matlab_mex" --eval "$block"
      out=mexbuild
    fi
    [ "$name" = octave-mkoctfile ] ||
      "$octave" "${quiet[@]}" --path tests/matlab --eval "run_tests('$out')"
    for m in deformpool seqlab_stateScores seqlab_addLabelCounts; do
      [ -f "$out/$m.mex" ] && [ -f "$out/$m.m" ] ||
        { echo "$out/ lacks $m.mex or its help file $m.m"; exit 1; }
    done
    left=$(ls -A | grep -vxE "host|deformpool|seqlab|platform|tests|$out" || true)
    [ -z "$left" ] || { echo "the recipe left files in the project root: $left"; exit 1; }
    ;;
  octave-cmake)
    ln -s "$build" build
    ln -s "$src/examples" examples
    ln -s "$src/tests" tests
    lines=$(printf '%s\n' "$block" | grep '^octave-cli ') ||
      { echo "README.md: the octave-cmake block has no octave-cli command"; exit 1; }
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
