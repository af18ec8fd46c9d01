#!/usr/bin/env bash
# Runs ctest in BUILD_DIR, inside a network namespace that holds only loopback when the
# machine allows it (so no test can reach another host), and directly otherwise. Each test
# also runs in a namespace of its own (cmake/test-netns.sh), so tests that bind ports and
# start peers run side by side: CTEST_JOBS at once, the core count by default. A selection
# (-R, -L, ...) that matches no test fails the run: a mistyped filter must not pass as a run
# that found nothing wrong. The tests that skip are listed at the end, each with the one
# line it gave as its reason.
set -euo pipefail
build=${1:-build}
shift || true
jobs=${CTEST_JOBS:-$(nproc)}
cmd="ctest --test-dir $(printf '%q' "$build") --output-on-failure --no-tests=error -j $jobs"
for arg in "$@"; do cmd+=" $(printf '%q' "$arg")"; done
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  runner=(unshare -n bash -c "ip link set lo up && $cmd")
else
  echo "note: no network namespace available; tests run in the host's namespace" >&2
  runner=(bash -c "$cmd")
fi
# The summary below reads this run's log only, never one left by an earlier run.
last="$build/Testing/Temporary/LastTest.log"
rm -f "$last"
set +e
"${runner[@]}"
status=$?
set -e
# ctest keeps every test's output in LastTest.log; a GoogleTest skip prints "<file>:<line>:
# Skipped" and then its reason.
if [ -f "$last" ]; then
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0; next }
    /: Skipped$/ { want = 1; next }
    want { printf "skipped: %s: %s\n", name, $0; want = 0; n++ }
    END { printf "%d tests skipped\n", n }
  ' "$last"
fi
exit $status
