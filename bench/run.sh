#!/usr/bin/env bash
# Builds klono (Release) and the benchmark's own programs, then runs the
# benchmark. Modules and copies go to KLONO_BENCH_DIR (/tmp/klono-bench).
#   bench/run.sh [--runs N] [--ratio-runs N] [--sizes 4MB,40MB] [--quick]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
work="${KLONO_BENCH_DIR:-/tmp/klono-bench}"
# GNU time measures the peaks (Debian's time); the build, as the README's.
"$top/.ci/deps" --packages time cmake make g++ libutf8proc-dev
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLONO_TESTS=OFF >/dev/null
cmake --build "$build" --target klono >/dev/null
c++ -O2 -std=c++20 -o "$build/floor" "$top/bench/floor.cpp"
c++ -O2 -std=c++20 -o "$build/record_loop" "$top/bench/record_loop.cpp"
exec python3 "$top/bench/bench.py" --bin "$build" --work "$work" "$@"
