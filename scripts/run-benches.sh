#!/usr/bin/env bash
# Runs every benchmark program built in BUILD_DIR/bin (names start with bench_).
set -euo pipefail
build=${1:-build-bench}
shopt -s nullglob
for b in "$build"/bin/bench_*; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
