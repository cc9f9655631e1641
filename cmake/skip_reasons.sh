#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake): each skipped test with
# the reason it gave, from the log of the last run, which ctest shows
# without them.
log=Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '/^\[ RUN      \] / { test = $4 }
     / Skipped$/ { getline reason; printf "skipped: %s: %s\n", test, reason }' "$log"
