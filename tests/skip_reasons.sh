#!/usr/bin/env bash
# Prints every test that the last ctest run in BUILD-DIR skipped, with the reason the test
# gave, for the end of a test run:
#   bash tests/skip_reasons.sh BUILD-DIR
# ctest's own summary lists skipped tests without their reasons, which it keeps in
# Testing/Temporary/LastTest.log.  A GoogleTest skip's reason is the message under its
# "FILE:LINE: Skipped" line; any other test's reason is what it printed.
set -euo pipefail
dir="${1:?usage: skip_reasons.sh BUILD-DIR}/Testing/Temporary"
skipped="$dir/LastTestsDisabled.log"
[ -s "$skipped" ] || exit 0
awk '
  FNR == NR { sub(/^[0-9]+:/, ""); want[$0] = 1; order[++n] = $0; next }
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
  /^Output:$/ { inout = 0; started = 1; text = ""; gtest = ""; grab = 0; next }
  started && !inout && /^-+$/ { inout = 1; next }
  inout && /^<end of output>$/ {
    inout = 0; started = 0
    if (name in want) why[name] = gtest != "" ? gtest : text
    next
  }
  inout {
    line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line)
    if (line ~ /: Skipped$/) { grab = 1; next }
    if (grab && line ~ /^\[  SKIPPED \]/) { grab = 0; next }
    if (grab && line != "") { gtest = gtest == "" ? line : gtest "; " line; next }
    if (line != "" && line !~ /^\[|^Running main\(\)|^Note: Google Test filter/)
      text = text == "" ? line : text "; " line
  }
  END {
    if (n == 0) exit
    print "Skipped tests and why:"
    for (i = 1; i <= n; ++i) {
      t = order[i]
      printf "  %s: %s\n", t, (t in why && why[t] != "") ? why[t] : "(no reason printed)"
    }
  }
' "$skipped" "$dir/LastTest.log"
