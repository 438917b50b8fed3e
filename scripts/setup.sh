#!/usr/bin/env bash
# Installs the Debian packages that are missing, for one of three jobs:
#   scripts/setup.sh build   what building the module and en4 and converting
#                            documents need (scripts/run.sh)
#   scripts/setup.sh test    that, and everything the test suites build with
#                            or check against (scripts/test.sh)
#   scripts/setup.sh package what scripts/package.sh makes the Debian
#                            packages, the wheel and the image with
# With no argument: test. Nothing is ever removed.
set -euo pipefail

# The compiler and build tools, and the libraries the build links: the
# office views (librevenge's text interface, zlib for the package), the
# SHA-256 of identify and the batch's fixity (libcrypto), HTTP for en4 serve
# (cpp-httplib); iconv is the C library's. help2man writes the manual pages
# from the built programs' --help.
build_packages=(
  cmake g++ make pkg-config help2man
  librevenge-dev zlib1g-dev libssl-dev
  libcpp-httplib-dev
)

test_packages=(
  # the test suites and benchmarks; curl and wrk call en4 serve
  binutils libgtest-dev libgmock-dev libbenchmark-dev curl wrk
  # the bridge's tests hand its calls to libodfgen's ODF writer, as a host
  # of the bridge does
  libodfgen-dev
  # clang builds: libFuzzer targets, ThreadSanitizer
  clang libclang-rt-14-dev
  # what the views' fuzz target reads their outputs with: XML, JSON, the
  # ODF package
  libexpat1-dev nlohmann-json3-dev libzip-dev
  # the Python package (pybind11, for Debian's /usr/bin/python3) and the batch on a Dask cluster
  python3-dev pybind11-dev python3-pytest python3-dask python3-distributed
  # the virtual environment the retrieval frameworks' tests install them in
  # (en4 mcp's JSON is nlohmann-json, above)
  python3-venv
  # the consumers the outputs are checked against: LibreOffice opens the ODF
  # documents, poppler turns its PDF into an image, cmark-gfm renders the
  # Markdown, a JSON Schema validator reads the JSON, tidy and headless
  # Chromium read the HTML
  libreoffice-writer-nogui poppler-utils cmark-gfm python3-jsonschema tidy chromium
  # what the desktop and file(1) name a file: update-mime-database, gio, file
  shared-mime-info libglib2.0-bin file
  # groff sets the manual pages, as man does, for the install test
  groff-base
  # lxml parses the PREMIS document a batch writes
  python3-lxml
  # the peers en4 serve is checked against (tests/peers, scripts/peers):
  # Maven fetches Tika's server and Java runs it, zip takes junrar out of
  # its jar; the Python peers (Tika's client, schemathesis) go into virtual
  # environments of Debian's python3
  maven default-jre-headless zip python3-venv
  # en4 serve's GET /metrics as Prometheus scrapes it, and as its Python
  # client's parser reads it (scripts/peers/prometheus.sh checks the versions)
  prometheus python3-prometheus-client
  # the LibreOffice extension: LibreOffice's Python bridge and script
  # provider run its component, Liberation Mono sets the ODF's monospaced
  # text in Courier New's metrics, python3-docx reads back the DOCX it
  # exports, Xvfb gives the Writer window a screen
  python3-uno libreoffice-script-provider-python fonts-liberation2 python3-docx xvfb
  # the page that reads documents in the browser: emscripten builds its
  # converter (its optimizer needs acorn from node-acorn), pako zips its ODT
  # as libzip does, npm installs the pinned playwright-core that drives
  # Chromium in its test (npm below)
  emscripten node-acorn node-pako nodejs
)

# What scripts/package.sh makes the Debian packages, the wheel and the
# container image with, and what its test installs them into: debhelper
# and dh-python (debian/rules), lintian, dpkg-parsechangelog (dpkg-dev),
# patchelf for auditwheel, python3-venv for the wheel's tools, debootstrap
# for the Debian roots, buildah for the image.
package_packages=(
  debhelper dh-python dpkg-dev lintian fakeroot patchelf python3-venv
  debootstrap buildah
)

job="${1:-test}"
case "$job" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}") ;;
  package) packages=("${build_packages[@]}" python3-dev pybind11-dev "${package_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [build|test|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js from another source than Debian's (NodeSource's) carries its own
# npm and conflicts with Debian's: npm is taken from Debian only when none is
# on the PATH.
if [ "$job" = test ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
