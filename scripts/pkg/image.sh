#!/usr/bin/env bash
# The container image of en4 serve, from the Debian packages in DIST:
# a minimal Debian root (debootstrap --variant=minbase, this machine's
# suite and mirror) with libenable4-1 and en4 installed, committed with
# buildah and written as DIST/enable4-serve.oci.tar (an OCI archive).
# The service runs as the user en4 (no root), on port 9998 of every
# interface, with a health check on GET /tika: the command
# /usr/local/bin/en4-healthcheck, named by the label org.enable4.healthcheck
# (an OCI image's configuration has no health check field; Docker's format
# has, and is lost in an OCI archive): podman run --health-cmd
# /usr/local/bin/en4-healthcheck, or an orchestrator's HTTP probe on /tika.
#   scripts/pkg/image.sh DIST
# Needs root. buildah keeps its storage in a folder of its own
# (IMAGE_STORAGE, default build-pkg/containers), never the machine's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dist="$(realpath "$1")"
storage="$(realpath -m "${IMAGE_STORAGE:-build-pkg/containers}")"
name="enable4-serve"
version="$(dpkg-deb -f "$dist"/en4_*.deb Version)"

base="$("$here/debian-root.sh" image-root $(grep -v '^#' "$here/image-root-packages"))"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/en4-image.XXXXXX")"
root="$work/root"
cleanup() {
  umount -l "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp -a "$base" "$root"
rm -f "$root/.complete"
cp "$dist"/libenable4-1_*.deb "$dist"/en4_*.deb "$root/tmp/"
mount -t proc proc "$root/proc"
chroot "$root" sh -c 'dpkg -i /tmp/*.deb && rm -f /tmp/*.deb'
chroot "$root" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin en4
umount "$root/proc"
install -m 0755 "$here/en4-healthcheck" "$root/usr/local/bin/en4-healthcheck"
# What a service container never reads: documentation, manual pages,
# translations, apt's lists and caches, logs. dpkg and apt stay, so that
# an image built on this one can install more.
rm -rf "$root"/usr/share/doc/* "$root"/usr/share/man/* "$root"/usr/share/info/* \
  "$root"/usr/share/locale/* "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/* \
  "$root"/var/cache/debconf/*-old "$root"/var/log/* "$root"/tmp/* "$root"/etc/resolv.conf

# In this sandbox (root, no daemon, no overlay mounts) buildah works with
# the vfs driver and chroot isolation; BUILDAH_ISOLATION may say otherwise.
export BUILDAH_ISOLATION="${BUILDAH_ISOLATION:-chroot}"
b=(buildah --root "$storage/root" --runroot "$storage/run" --storage-driver "${STORAGE_DRIVER:-vfs}")
ctr="$("${b[@]}" from scratch)"
trap '"${b[@]}" rm "$ctr" >/dev/null 2>&1 || true; cleanup' EXIT
mnt="$("${b[@]}" mount "$ctr")"
cp -a "$root"/. "$mnt"/
"${b[@]}" umount "$ctr" >/dev/null
"${b[@]}" config \
  --user en4:en4 \
  --workingdir / \
  --env LANG=C.UTF-8 \
  --port 9998/tcp \
  --entrypoint '["/usr/bin/en4", "serve"]' \
  --cmd '["--listen", "0.0.0.0:9998"]' \
  --stop-signal SIGTERM \
  --label org.enable4.healthcheck=/usr/local/bin/en4-healthcheck \
  --label org.opencontainers.image.title="$name" \
  --label org.opencontainers.image.description="en4 serve: Enable Word Processor 4.x documents over Tika server's calls" \
  --label org.opencontainers.image.version="$version" \
  "$ctr"
"${b[@]}" commit --format oci --rm "$ctr" "localhost/$name:$version" >/dev/null
trap cleanup EXIT
rm -f "$dist/$name.oci.tar"
"${b[@]}" push "localhost/$name:$version" "oci-archive:$dist/$name.oci.tar.tmp:$name:$version" >&2
mv "$dist/$name.oci.tar.tmp" "$dist/$name.oci.tar"
"${b[@]}" rmi "localhost/$name:$version" >/dev/null
echo "image: $dist/$name.oci.tar" >&2
