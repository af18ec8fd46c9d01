#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR/bin (names start with fuzz_) for SECONDS each,
# seeded from tests/data/<area> when the target names one in fuzz/<target>.seeds, with the
# options one a line in fuzz/<target>.options (inputs larger than the default 4 KB, ...).
# The targets run side by side, at most FUZZ_JOBS at once (default: the core count). Each
# one's output goes to BUILD_DIR/fuzz-logs/<target>.log; at the end every target's exit
# status is listed, the whole output of each failed target is shown, and the script fails
# when any target failed (a crash, a leak, a slow input, a lost process).
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/bin" >&2
  exit 1
fi
logs="$build/fuzz-logs"
rm -rf "$logs"
mkdir -p "$logs"

run_one() {
  local f=$1 name
  name=$(basename "$f")
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  if [ -f "$root/fuzz/$name.seeds" ]; then
    while read -r d; do [ -n "$d" ] && seeds+=("$root/$d"); done < "$root/fuzz/$name.seeds"
  fi
  local options=()
  if [ -f "$root/fuzz/$name.options" ]; then
    while read -r o; do [ -n "$o" ] && options+=("$o"); done < "$root/fuzz/$name.options"
  fi
  # Crash, leak and slow-input files land beside the log, not in the working folder. The
  # per-input limit is there to catch hangs: a small PNG that declares a large picture takes
  # about 5 s of processor time to decode under the sanitizers, so with every core busy 10 s
  # was reached by load alone.
  "$f" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$logs/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.status"
}

echo "== ${#targets[@]} fuzz targets for ${seconds}s each, at most $jobs at once"
start=$SECONDS
for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$f" &
done
wait

failed=()
for f in "${targets[@]}"; do
  name=$(basename "$f")
  status=$(cat "$logs/$name.status" 2>/dev/null || echo "none")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || true)
  printf '%-40s exit %-4s runs %s\n' "$name" "$status" "${runs:-?}"
  [ "$status" = 0 ] || failed+=("$name")
done
for name in "${failed[@]}"; do
  echo "== $name failed; its output:"
  cat "$logs/$name.log"
done
echo "== fuzzing took $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
