#!/usr/bin/env bash
# Prints a folder of wheels holding the wheel's dependencies
# (scripts/pkg/wheel-deps.txt and what they pull), downloaded once with pip
# in a virtual environment of its own and kept in CACHE_DIR (default
# /var/cache/enable4-ci), keyed by the list and this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${CACHE_DIR:-/var/cache/enable4-ci}"
key="$(cat "$here/wheel-deps.txt" "$0" | sha256sum | cut -c1-16)"
house="$cache/wheelhouse-$key"
if [[ -f "$house/.complete" ]]; then echo "$house"; exit 0; fi
mkdir -p "$cache"
work="$(mktemp -d "$cache/.wheelhouse.XXXXXX")"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" download -q --disable-pip-version-check --only-binary :all: \
  -d "$work/wheels" -r "$here/wheel-deps.txt" >&2
touch "$work/wheels/.complete"
rm -rf "$house"
mv "$work/wheels" "$house"
for old in "$cache"/wheelhouse-*; do
  if [[ "$old" != "$house" ]]; then rm -rf "$old"; fi
done
echo "$house"
