#!/usr/bin/env bash
# Installs what building needs, builds the module and en4, then converts a
# document to text: the bundled letter when no file is given.
#   ./scripts/run.sh                        the bundled letter as text
#   ./scripts/run.sh FILE                   FILE as text
#   ./scripts/run.sh MODE [OPTIONS] FILE    any en4 command line, e.g.
#   ./scripts/run.sh html examples/report.ewp > report.html
#   ./scripts/run.sh text - < FILE          standard input
#   ./scripts/run.sh identify FILE|DIR...   what each file is
#   ./scripts/run.sh serve                  the conversion service on 127.0.0.1:9998
# The build folder is build-run, a build of the program alone (no tests, no
# Python package, no benchmarks), so that it needs none of what the tests
# need; scripts/test.sh builds everything in build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh build >&2
cmake -S . -B build-run -DEN4_BUILD_TESTS=OFF -DEN4_BUILD_PYTHON=OFF -DEN4_BUILD_BENCH=OFF \
  -DEN4_BUILD_FUZZ=OFF >/dev/null
cmake --build build-run -j "${JOBS:-$(nproc)}" --target en4 enable4 enable4-revenge man-en4 >/dev/null
en4=build-run/out/en4
if [ $# -eq 0 ]; then
  # Named, not left to en4's default, which reads standard input when it is
  # not a terminal (a pipe, a CI job, /dev/null).
  exec "$en4" text examples/letter.ewp
fi
# A first word that is one of en4's commands (or an option) starts en4's own
# command line; anything else is a FILE to show as text.
case "$1" in
  -) exec "$en4" text "$@" ;;
  trace|text|layout|html|info|identify|md|json|odt|fodt|raw|serve|-*) exec "$en4" "$@" ;;
  *) exec "$en4" text "$@" ;;
esac
