#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  # build and unit tests
  cmake g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
  # clang builds: libFuzzer targets, ThreadSanitizer
  clang libclang-rt-14-dev
  # office documents: librevenge bridge, ODF generator, zip packages; LibreOffice checks them
  librevenge-dev libodfgen-dev libzip-dev libreoffice-writer-nogui
  # a page of a PDF as an image, to look at how LibreOffice set it
  poppler-utils
  # pipelines: JSON writer, Markdown and JSON consumers in the tests
  nlohmann-json3-dev cmark-gfm python3-jsonschema
  # the Python package and cluster batch
  python3-dev pybind11-dev python3-pytest python3-dask python3-distributed
  # HTML checks
  tidy chromium poppler-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
