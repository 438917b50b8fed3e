#!/usr/bin/env bash
# Builds the page that reads documents in the browser into build-web/
# (build-web/share/enable4/web/: index.html and en4.js), with Debian's
# emscripten: the module, the conversion core, the identification and the
# ODF writer as WebAssembly. BUILD_DIR=... for another folder; JOBS=N
# compilers at once (default: one per core). Open the page from that folder,
# or let `en4 serve` serve it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${BUILD_DIR:-$root/build-web}")"
jobs="${JOBS:-$(nproc)}"
command -v emcmake >/dev/null || { echo "web.sh: emscripten is not installed (scripts/setup.sh test installs it)" >&2; exit 1; }
# Debian's emscripten keeps its cache read-only under /usr/share: the build
# gets a cache of its own, links to the system's prebuilt libraries, in
# which emcc may write what it adds. Its optimizer finds acorn through
# NODE_PATH.
export EM_CACHE="$build/em-cache"
if [ ! -e "$EM_CACHE/sysroot" ]; then
  mkdir -p "$EM_CACHE"
  cp -rs /usr/share/emscripten/cache/. "$EM_CACHE/"
fi
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
emcmake cmake -S "$root" -B "$build" -DEN4_WEB=ON -DEN4_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"
echo "the page: $build/share/enable4/web/index.html"
