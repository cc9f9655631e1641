#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake): each skipped test with
# the reason it gave, from the log of the last run, which ctest shows
# without them.
#   skip_reasons.sh [BUILD_DIRECTORY]
# The run that has just ended writes LastTest.log.tmp (CMake 4:
# LastTest.log.tmp and a random suffix) and renames it to LastTest.log only
# after this script: LastTest.log is still the run before, and the newest
# of the others is this run's.
dir=${1:-.}/Testing/Temporary
# shellcheck disable=SC2012 # the names are ctest's own, without a newline
log=$(ls -t "$dir"/LastTest.log.tmp* 2>/dev/null | head -n 1)
[ -n "$log" ] || log=$dir/LastTest.log
[ -f "$log" ] || exit 0
awk '/^\[ RUN      \] / { test = $4 }
     / Skipped$/ { getline reason; printf "skipped: %s: %s\n", test, reason }' "$log"
