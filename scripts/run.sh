#!/usr/bin/env bash
# Builds the module and en4, then converts a document to text: the bundled
# letter when no file is given. Any en4 arguments may follow instead, e.g.
#   ./scripts/run.sh trace examples/report.ewp
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake -S . -B build >/dev/null
# Only what the conversion needs: the module, its host libraries and en4.
cmake --build build -j "$(nproc)" --target en4 enable4 >/dev/null
if [ $# -eq 0 ]; then
  exec build/out/en4 text
fi
case "$1" in
  trace|text|html|info|md|json|odt|fodt|raw|-*) exec build/out/en4 "$@" ;;
  *) exec build/out/en4 text "$@" ;;
esac
