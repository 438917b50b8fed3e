#!/usr/bin/env bash
# The page's benchmark (bench/web_page.mjs): 32 MiB of prose to HTML in
# headless Chromium against en4 html. Needs a build in build/ (en4,
# make_document) and its web_page test run once (the page built, and
# playwright-core installed in build/web-test); MIB=N for another size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
[ -f "$build/web-test/node_modules/playwright-core/package.json" ] ||
  { echo "bench_web.sh: run ctest -R web_page in $build first" >&2; exit 2; }
cp "$root/bench/web_page.mjs" "$build/web-test/"
exec node "$build/web-test/web_page.mjs" "$build/out/en4" "$build/bench/make_document" \
  "$build/share/enable4/web" "$build/web-test/bench" "${MIB:-32}"
