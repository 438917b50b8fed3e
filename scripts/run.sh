#!/usr/bin/env bash
# Installs what building needs, builds the module and en4, then converts a
# document to text: the bundled letter when no file is given.
#   ./scripts/run.sh                        the bundled letter as text
#   ./scripts/run.sh FILE                   FILE as text
#   ./scripts/run.sh MODE [OPTIONS] FILE    any en4 command line, e.g.
#   ./scripts/run.sh html examples/report.ewp > report.html
#   ./scripts/run.sh text - < FILE          standard input
# The build folder is build-run, a build of the program alone (no tests, no
# Python package, no benchmarks), so that it needs none of what the tests
# need; scripts/test.sh builds everything in build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh build >&2
cmake -S . -B build-run -DEN4_BUILD_TESTS=OFF -DEN4_BUILD_PYTHON=OFF -DEN4_BUILD_BENCH=OFF \
  -DEN4_BUILD_FUZZ=OFF >/dev/null
cmake --build build-run -j "${JOBS:-$(nproc)}" --target en4 enable4 >/dev/null
en4=build-run/out/en4
if [ $# -eq 0 ]; then
  # Named, not left to en4's default, which reads standard input when it is
  # not a terminal (a pipe, a CI job, /dev/null).
  exec "$en4" text examples/letter.ewp
fi
case "$1" in
  -) exec "$en4" text "$@" ;;
  trace|text|layout|html|info|md|json|odt|fodt|raw|-*) exec "$en4" "$@" ;;
  *) exec "$en4" text "$@" ;;
esac
