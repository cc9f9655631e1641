#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60)
# from its seed corpus. Fails on a crash or a mismatch with the model, and
# then shows the fuzzer's whole report.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build="$here/../../build-fuzz"
cmake -S "$here/../.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKLONO_FUZZ=ON -DKLONO_TESTS=OFF >/dev/null
cmake --build "$build" --target number_fuzz shift_fuzz console_fuzz >/dev/null
for target in number shift console; do
  work=$(mktemp -d)
  cp "$here/corpus/$target/"* "$work/"
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$build/${target}-" "$work" >"$work.log" 2>&1; then
    cat "$work.log"
    rm -rf "$work" "$work.log"
    exit 1
  fi
  tail -n 4 "$work.log"
  rm -rf "$work" "$work.log"
done
