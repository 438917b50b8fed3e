#!/usr/bin/env bash
# Builds everything and runs every test twice: in the normal build, then in a
# second build folder with AddressSanitizer and UndefinedBehaviorSanitizer, so
# that out-of-bounds access and undefined behaviour fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
jobs="$(nproc)"

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DEN4_SANITIZE=ON -DEN4_BUILD_BENCH=OFF
