#!/usr/bin/env bash
# Installs what is missing, builds the release, the address/undefined-behaviour sanitizer and the
# thread sanitizer configurations and runs every test in each. Ends with CTest's summary line of the
# thread sanitizer run.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/tools/setup.sh" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

status=0
for config in release sanitize tsan; do
  echo "== $config: build"
  mkdir -p "$root/build"
  if ! "$root/tools/build.sh" "$config" > "$root/build/$config-build.log" 2>&1; then
    tail -n 60 "$root/build/$config-build.log"
    exit 1
  fi
  echo "== $config: tests"
  log="$root/build/$config-tests.log"
  if ! (cd "$root/build/$config" && ctest -j "$jobs" --output-on-failure --timeout 900 > "$log" 2>&1); then
    status=1
    grep -E -A 200 "\*\*\*Failed|\*\*\*Exception|Subprocess aborted|Timeout" "$log" | head -n 400
  fi
  grep -E "tests passed|The following tests FAILED" -A 20 "$log"
done
exit $status
