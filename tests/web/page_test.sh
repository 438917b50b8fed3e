#!/bin/sh
# page_test.sh SOURCE_DIR BUILD_DIR EN4 MAKE_DOCUMENT: builds the page and
# runs page_test.mjs against it (see CMakeLists.txt). Exit 77: skipped.
set -eu
src="$1"; build="$2"; en4="$3"; make_document="$4"
for tool in emcmake chromium node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/setup.sh test installs what the page's test needs)"
    exit 77
  fi
done
# The wasm build is small: the page's folders only, two compilers at once.
BUILD_DIR="$build/web" JOBS="${JOBS:-2}" "$src/scripts/web.sh"
page="$build/share/enable4/web"
mkdir -p "$page"
cp "$build/web/share/enable4/web/index.html" "$build/web/share/enable4/web/en4.js" "$page/"
tests="$build/web-test"
mkdir -p "$tests"
if [ ! -f "$tests/node_modules/playwright-core/package.json" ]; then
  (cd "$tests" && npm install --no-audit --no-fund --no-save --loglevel=error playwright-core@1.66.1)
fi
cp "$src/tests/web/page_test.mjs" "$tests/"
exec node "$tests/page_test.mjs" "$en4" "$make_document" "$page" "$src/examples" "$tests/work"
