#!/usr/bin/env bash
# The mutation trial: makes one small change at a time to the program's own
# code (a comparison turned, a constant moved by one, a statement left out),
# rebuilds, runs the whole suite, puts the file back, and prints every
# change the suite did not catch, with its file and line. Lines are drawn
# with a fixed seed, so that two trials of one tree try the same changes.
# Builds into build-mutants/; the tree is left as it was, even when the
# trial is stopped (Ctrl-C).
#   tests/mutants/run.sh [COUNT [SEED [FILE ...]]]
# (default 60 changes, seed 1, drawn from all of the program's sources, or
# from the files named, as paths from the top of the checkout)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build="$top/build-mutants"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLONO_TESTS=ON >/dev/null
cmake --build "$build" >/dev/null
count=${1:-60}
seed=${2:-1}
shift $(($# < 2 ? $# : 2))
exec python3 "$here/mutate.py" --top "$top" --build "$build" --count "$count" --seed "$seed" "$@"
