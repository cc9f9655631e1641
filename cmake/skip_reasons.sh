#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake): each skipped test with
# the reason it gave, from the log of the last run, which ctest shows
# without them.
#   skip_reasons.sh [BUILD_DIRECTORY]
# The run that has just ended writes LastTest.log.tmp and renames it only
# after this script: LastTest.log is still the run before.
log=${1:-.}/Testing/Temporary/LastTest.log.tmp
[ -f "$log" ] || log=${1:-.}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '/^\[ RUN      \] / { test = $4 }
     / Skipped$/ { getline reason; printf "skipped: %s: %s\n", test, reason }' "$log"
