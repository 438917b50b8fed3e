#!/usr/bin/env bash
# Prints the path of a minimal Debian root (debootstrap --variant=minbase)
# with the given packages installed, made once and kept in CACHE_DIR
# (default /var/cache/enable4-ci), keyed by the suite, the mirror, the
# package list and this script: a second run with the same list takes the
# kept one (delete the folder for one with newer updates).
#   scripts/pkg/debian-root.sh NAME [PACKAGE...]
# The suite and mirror are the ones this machine's apt uses. Needs root.
set -euo pipefail
name="$1"; shift
cache="${CACHE_DIR:-/var/cache/enable4-ci}"
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
# The first deb.debian.org-style URI of the main archive apt reads here.
mirror="$({ grep -hE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null || true; } \
  | { grep -v security || true; } | head -n1 | sed -E 's/^URIs:[[:space:]]*//; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//; s/[[:space:]].*//')"
mirror="${mirror:-http://deb.debian.org/debian}"
key="$( { printf '%s\n' "$suite" "$mirror" "$@"; cat "$0"; } | sha256sum | cut -c1-16)"
root="$cache/$name-$suite-$key"
if [[ -f "$root/.complete" ]]; then echo "$root"; exit 0; fi

mkdir -p "$cache"
work="$(mktemp -d "$cache/.$name.XXXXXX")"
cleanup() {
  for m in dev/pts dev proc sys; do umount -l "$work/root/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
echo "debian-root: making $name ($suite from $mirror) in $root" >&2
debootstrap --variant=minbase "$suite" "$work/root" "$mirror" >&2
# Security and point updates as on this machine, so that the root's
# libraries match the ones the packages were built against.
cat > "$work/root/etc/apt/sources.list" <<SRC
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
SRC
mount -t proc proc "$work/root/proc"
cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
chroot "$work/root" apt-get update >&2
chroot "$work/root" env DEBIAN_FRONTEND=noninteractive apt-get upgrade -y >&2
if [[ $# -gt 0 ]]; then
  chroot "$work/root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "$@" >&2
fi
umount "$work/root/proc"
chroot "$work/root" apt-get clean
touch "$work/root/.complete"
rm -rf "$root"
mv "$work/root" "$root"
# Roots of the same name made from another list or script are stale now.
for old in "$cache/$name-$suite-"*; do
  if [[ "$old" != "$root" && -f "$old/.complete" ]]; then rm -rf --one-file-system "$old"; fi
done
echo "$root"
