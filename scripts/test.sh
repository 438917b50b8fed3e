#!/usr/bin/env bash
# Builds everything and runs every test in five stages, warnings as errors:
#  1. the normal build (GCC);
#  2. a second build folder with AddressSanitizer and UndefinedBehaviorSanitizer,
#     so that out-of-bounds access and undefined behaviour fail the run;
#  3. a ThreadSanitizer build of the module and of the tests that run
#     threads: many documents at once with one loaded module, and the ODF
#     package's body deflated on worker threads (only those are built);
#  4. a clang build with the libFuzzer targets: their corpus replays and the
#     corpus check run there, then each target fuzzes for FUZZ_SECONDS
#     (default 60) from its seed corpus, keeping its finds out of the tree
#     (views: one view of each input, chosen by its first byte, with that
#     view's consumers' checks; identify: the identification and the judged
#     conversion, with the document target's dictionary).
#  5. the packages (scripts/package.sh: the Debian packages, the wheel, the
#     container image, from one Release build in build-pkg), each installed
#     where a user installs it and used there (tests/package/run.sh; as
#     root only: it makes Debian roots and mounts in them).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh test >&2
jobs="${JOBS:-$(nproc)}"  # JOBS=2 on a shared machine
fuzz_seconds="${FUZZ_SECONDS:-60}"

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DEN4_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DEN4_SANITIZE=ON -DEN4_BUILD_BENCH=OFF

cmake -S . -B build-tsan -DEN4_WERROR=ON -DEN4_SANITIZE_THREAD=ON -DEN4_BUILD_FUZZ=OFF -DEN4_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target filter_threads_test office_package_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/bin/filter_threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/bin/office_package_test

# The test suites and benchmarks are GCC's above; here clang builds the
# module, the host program and the fuzz targets.
CC=clang CXX=clang++ run_suite build-fuzz -DEN4_BUILD_TESTS=OFF -DEN4_BUILD_BENCH=OFF
finds="$(mktemp -d)"
trap 'rm -rf "$finds"' EXIT
for target in document save_area stream views identify; do
  dict=()
  if [[ -f "fuzz/$target.dict" ]]; then dict=(-dict="fuzz/$target.dict"); fi
  if [[ "$target" == identify ]]; then dict=(-dict=fuzz/document.dict); fi
  mkdir -p "$finds/$target"
  echo "fuzzing $target for ${fuzz_seconds}s" >&2
  "build-fuzz/fuzz/fuzz_$target" "${dict[@]}" -max_total_time="$fuzz_seconds" -max_len=8192 \
    -print_final_stats=1 "$finds/$target" "fuzz/corpus/$target"
done

# The packages, installed as users install them. Not a ctest: it needs
# root, builds in its own folder (Release, Debian's flags) and installs
# into Debian roots and a container.
if [[ "$(id -u)" -eq 0 ]]; then
  JOBS="$jobs" PKG_BUILD=build-pkg tests/package/run.sh
else
  echo "the package stage needs root (debootstrap, chroot, buildah): SKIPPED" >&2
fi
