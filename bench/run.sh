#!/usr/bin/env bash
# Builds klono (Release) and the benchmark's own programs, then runs the
# benchmark. Modules and copies go to KLONO_BENCH_DIR (/tmp/klono-bench).
#   bench/run.sh [--runs N] [--ratio-runs N] [--sizes 4MB,40MB] [--quick]
# With --against, this checkout's klono beside another's (side_by_side.py):
# a revision's, built here as this one is, or a binary's; --against-release
# is the revision of the last release, which bench/last-release names.
#   bench/run.sh --against REV|BINARY|--against-release [--pairs N]
#                [--sizes 26KB,40MB] [--core N] [--fail-above R]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
work="${KLONO_BENCH_DIR:-/tmp/klono-bench}"
# GNU time measures the peaks (Debian's time); the build, as the README's.
"$top/.ci/deps" --packages time cmake make g++ libutf8proc-dev
release() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKLONO_TESTS=OFF >/dev/null
  cmake --build "$2" --target klono >/dev/null
}
release "$top" "$build"
against="" label=""
case "${1:-}" in
  --against) against=$2 label=$2 && shift 2 ;;
  --against-release)
    read -r against label < <(grep -v '^#' "$top/bench/last-release")
    label="release $label, $against" && shift ;;
esac
if [ -n "$against" ]; then
  if [ -f "$against" ]; then
    other=$(realpath -- "$against")  # the runs' directory is the work's
  else  # a revision, built from its files in the build tree
    rev=$(git -C "$top" rev-parse -q --verify "$against^{commit}") ||
      { echo "bench: $against is neither a file nor a revision" >&2; exit 2; }
    other="$build/against/$rev/build/klono"
    if [ ! -x "$other" ]; then
      rm -rf "$build/against/$rev" && mkdir -p "$build/against/$rev/source"
      git -C "$top" archive "$rev" | tar -x -C "$build/against/$rev/source"
      release "$build/against/$rev/source" "$build/against/$rev/build"
    fi
  fi
  exec python3 "$top/bench/side_by_side.py" --this "$build/klono" --other "$other" \
    --label "$label" --work "$work" "$@"
fi
c++ -O2 -std=c++20 -o "$build/floor" "$top/bench/floor.cpp"
c++ -O2 -std=c++20 -o "$build/record_loop" "$top/bench/record_loop.cpp"
exec python3 "$top/bench/bench.py" --bin "$build" --work "$work" "$@"
