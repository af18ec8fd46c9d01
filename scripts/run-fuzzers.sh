#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR/bin (names start with fuzz_) for SECONDS each,
# seeded from tests/data/<area> when the target names one in fuzz/<target>.seeds.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for f in "$build"/bin/fuzz_*; do
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  if [ -f "$root/fuzz/$name.seeds" ]; then
    while read -r d; do [ -n "$d" ] && seeds+=("$root/$d"); done < "$root/fuzz/$name.seeds"
  fi
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$corpus" "${seeds[@]}"
done
