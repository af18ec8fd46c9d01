#!/usr/bin/env bash
# Runs every benchmark program built in BUILD_DIR/bin (names start with bench_).
set -euo pipefail
build=${1:-build-bench}
shopt -s nullglob
benches=("$build"/bin/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bin" >&2
  exit 1
fi
for b in "${benches[@]}"; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
