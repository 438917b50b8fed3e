#!/usr/bin/env bash
# Makes what users install, from one CMake build (Release, Debian's
# hardening flags), into OUTDIR (default dist/):
#   *.deb       the Debian packages (debian/: dpkg-buildpackage -b)
#   *.whl       the Python wheel (pyproject.toml: scikit-build-core), repaired
#               by auditwheel to a manylinux tag with the libraries it links
#   enable4-serve.oci.tar   the container image of en4 serve (OCI archive),
#               unless NO_IMAGE=1
# The build folder is build-pkg (PKG_BUILD=DIR for another); a second run
# reuses it. scikit-build-core configures and builds it for the wheel, the
# same folder is then built whole and packed by debian/rules.
#   scripts/package.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
out="${1:-dist}"
jobs="${JOBS:-$(nproc)}"
build="$(realpath -m "${PKG_BUILD:-build-pkg}")"
./scripts/setup.sh package >&2
mkdir -p "$out" "$build"
out="$(realpath "$out")"

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
version="$(sed -nE 's/^project\(enable4 VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
deb_version="$(dpkg-parsechangelog -S Version)"
if [[ "$version" != "$deb_version" ]]; then
  echo "package.sh: CMakeLists.txt says $version, debian/changelog $deb_version: make them one" >&2
  exit 1
fi

# The wheel's tools, pinned, in a virtual environment of the build.
venv="$build/venv"
if [[ ! -x "$venv/bin/python" ]] || ! cmp -s scripts/pkg/tools.txt "$venv/tools.txt"; then
  rm -rf "$venv"
  /usr/bin/python3 -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check -r scripts/pkg/tools.txt
  cp scripts/pkg/tools.txt "$venv/tools.txt"
fi

# Debian's compiler flags for every binary of the build (CMake reads no
# CPPFLAGS: they go with the compiler flags, as debhelper passes them).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

# 1. The wheel: scikit-build-core configures the one build (with the
# Debian layout too, for step 2), builds the extension and installs its
# component into the wheel.
cmake_dir="$build/cmake"
raw="$build/wheel-raw"
rm -rf "$raw"
"$venv/bin/pip" wheel --disable-pip-version-check --no-build-isolation --no-deps -w "$raw" \
  -C build-dir="$cmake_dir" \
  -C cmake.define.EN4_WERROR=ON \
  -C cmake.define.CMAKE_INSTALL_PREFIX=/usr \
  -C cmake.define.CMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -C cmake.define.EN4_PYTHON_INSTALL_DIR=lib/python3/dist-packages \
  "$src" >&2
rm -f "$out"/enable4-*.whl
"$venv/bin/auditwheel" repair -w "$out" "$raw"/enable4-*.whl >&2

# 2. The Debian packages, from the same folder built whole. dpkg-buildpackage
# writes beside the source tree, so it runs in a copy of the tree's files
# (the project's, not the build folders).
cmake --build "$cmake_dir" -j "$jobs"
stage="$build/deb"
rm -rf "$stage"
mkdir -p "$stage/enable4-$version"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard
else  # an unpacked tarball: everything but build folders and outputs
  (cd "$src" && find . -mindepth 1 \( -name 'build*' -o -name dist -o -name 'obj-*' -o -name .git \) -prune \
    -o \! -type d -print0)
fi | tar -C "$src" --null -T - -cf - | tar -C "$stage/enable4-$version" -xf -
(cd "$stage/enable4-$version" &&
  EN4_BUILD_DIR="$cmake_dir" DEB_BUILD_OPTIONS="parallel=$jobs noautodbgsym" \
    dpkg-buildpackage -b -us -uc --no-pre-clean >&2)
rm -f "$out"/*.deb
cp "$stage"/*.deb "$out"/
lintian --info --display-info "$stage"/*.changes > "$build/lintian.txt" 2>&1 || true
if grep -q '^E: ' "$build/lintian.txt"; then
  grep '^E: ' "$build/lintian.txt" >&2
  echo "package.sh: lintian reports errors (all of it: $build/lintian.txt)" >&2
  exit 1
fi

# 3. The container image of en4 serve, from the Debian packages.
if [[ "${NO_IMAGE:-0}" != 1 ]]; then
  scripts/pkg/image.sh "$out" >&2
fi
ls -l "$out"
