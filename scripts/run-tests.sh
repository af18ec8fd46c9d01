#!/usr/bin/env bash
# Runs ctest in BUILD_DIR, inside a network namespace that holds only loopback when the
# machine allows it (so no test can reach another host), and directly otherwise.
set -euo pipefail
build=${1:-build}
shift || true
jobs=${CTEST_JOBS:-$(nproc)}
cmd="ctest --test-dir $(printf '%q' "$build") --output-on-failure -j $jobs"
for arg in "$@"; do cmd+=" $(printf '%q' "$arg")"; done
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare -n bash -c "ip link set lo up && $cmd"
else
  echo "note: no network namespace available; tests run in the host's namespace" >&2
  exec bash -c "$cmd"
fi
