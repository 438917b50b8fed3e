#!/usr/bin/env bash
# Brings Siegfried's sf and roy, at the version pinned in
# scripts/peers/siegfried/go.mod, from the Go module proxy into a cache
# outside the clone, and prints the folder that holds them. Built once; a
# second call only prints the folder.
#   scripts/peers/siegfried.sh        (cache: $EN4_PEER_CACHE, else ~/.cache/enable4-peers)
# The module is built through a module of our own that requires it, so that
# go.sum pins every module it brings.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
version="$(sed -n 's|^\(require\)\{0,1\}[[:space:]]*github.com/richardlehane/siegfried[[:space:]]\{1,\}\(v[^[:space:]]*\).*|\2|p' "$here/siegfried/go.mod")"
[ -n "$version" ] || { echo "siegfried.sh: no siegfried version in $here/siegfried/go.mod" >&2; exit 1; }
cache="${EN4_PEER_CACHE:-${HOME:-/tmp}/.cache/enable4-peers}/siegfried-$version"
bin="$cache/bin"
if [ -x "$bin/sf" ] && [ -x "$bin/roy" ]; then
  echo "$bin"
  exit 0
fi
if ! command -v go >/dev/null; then
  echo "siegfried.sh: go is not installed: Siegfried $version cannot be built" >&2
  exit 1
fi
mkdir -p "$cache/module"
cp "$here/siegfried/go.mod" "$here/siegfried/go.sum" "$here/siegfried/tools.go" "$cache/module/"
(
  cd "$cache/module"
  export GOPATH="$cache/gopath" GOBIN="$bin.tmp" GOFLAGS=-modcacherw GOTOOLCHAIN=local
  go install github.com/richardlehane/siegfried/cmd/sf github.com/richardlehane/siegfried/cmd/roy
) >&2 || { echo "siegfried.sh: Siegfried $version could not be built from the Go module proxy" >&2; exit 1; }
rm -rf "$bin"
mv "$bin.tmp" "$bin"
echo "$bin"
