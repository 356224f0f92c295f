#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM ARGS...: the emulator of the Windows build's tests.  Runs PROGRAM
# under WINE with its output kept apart, stdout and stderr each.  Wine may end a program it
# has only just started, within milliseconds and without a line of output, while many tests
# start at once on a fresh machine (seen in CI, not reproduced here).  A run that ends so, in
# failure and with no output at all, is started again, at most twice, and said so on stderr.
# Any run that printed something keeps its output and exit status, so a test that fails
# fails.  Every program run here prints before it can fail: the GoogleTest programs print
# their banner first.
set -u
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "wine-run: $1 ended with status $status before printing anything (run $attempt of 3)" >&2
done
exit "$status"
