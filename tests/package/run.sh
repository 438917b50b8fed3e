#!/usr/bin/env bash
# The packages of scripts/package.sh, each installed where a user installs
# it and used there:
#   debs   into a fresh minimal Debian root (a copy of one kept in
#          /var/cache/enable4-ci with their dependencies, made when missing),
#          through apt-get in a chroot: en4, the Python package, file(1) and
#          the desktop's MIME type, LibreOffice with no unopkg as an
#          unprivileged user; then apt-get purge leaves none of their files;
#   wheel  into a fresh virtual environment with pip --no-index (its
#          dependencies from a kept folder of wheels): a conversion that
#          loads nothing of ours from outside the environment, and
#          enable4-batch on a folder;
#   image  run with buildah on loopback: /version and PUT /tika from
#          outside, the health check, SIGTERM stops it with status 0.
#   tests/package/run.sh [DIST]   (default: make them into a temporary folder)
# Needs root (debootstrap, chroot, mounts, buildah). Prints
# "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/../.."
src="$PWD"
start=$SECONDS
work="$(mktemp -d "${TMPDIR:-/var/tmp}/en4-pkgtest.XXXXXX")"
root="$work/root"
ctr=""
B=(buildah --root "$work/containers/root" --runroot "$work/containers/run" --storage-driver vfs)
umount_root() {
  for m in dev/shm dev/pts dev sys proc; do
    if mountpoint -q "$root/$m" 2>/dev/null; then umount -l "$root/$m"; fi
  done
}
cleanup() {
  set +e
  umount_root
  if [[ -n "$ctr" ]]; then "${B[@]}" rm "$ctr" >/dev/null 2>&1; fi
  # Nothing may still be mounted below the folder when it goes.
  if ! grep -q " $work/" /proc/self/mounts; then rm -rf --one-file-system "$work"; fi
}
trap cleanup EXIT

passed=0; failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {  # check NAME COMMAND...: passes when COMMAND succeeds
  local name="$1"; shift
  if "$@" > "$work/out" 2>&1; then ok "$name"; else bad "$name"; sed 's/^/    /' "$work/out" | tail -20; fi
}
contains() { grep -qF -- "$1" "$work/out" || { echo "expected: $1"; cat "$work/out"; return 1; }; }

dist="${1:-}"
if [[ -z "$dist" ]]; then
  dist="$work/dist"
  t=$SECONDS
  PKG_BUILD="${PKG_BUILD:-build-pkg}" scripts/package.sh "$dist" > "$work/package.log" 2>&1 \
    || { tail -40 "$work/package.log"; echo "0 passed, 1 failed"; exit 1; }
  echo "package.sh: $((SECONDS - t)) s"
fi
dist="$(realpath "$dist")"
letter=examples/letter.ewp
expect="Rosewood Supply Company"

# --- The Debian packages, in a fresh Debian root --------------------------
t=$SECONDS
base="$(scripts/pkg/debian-root.sh test-root $(grep -v '^#' scripts/pkg/test-root-packages))"
cp -a --reflink=auto "$base" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/work"
cp "$dist"/*.deb "$root/work/"
cp examples/letter.ewp examples/report.ewp "$root/work/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"; }
# Every path of the root before, to find what a purge leaves.
listing() {
  chroot "$root" find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /work \
    -o -path /var/cache -o -path /var/log -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /root \) -prune \
    -o -print | sort
}
listing > "$work/before"
check "apt-get install ./*.deb" in_root sh -c \
  'cd /work && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./*.deb'
listing > "$work/installed"
check "the packages add files" sh -c "comm -13 '$work/before' '$work/installed' | grep -q enable4"
check "en4 and enable4-batch on PATH" in_root sh -c 'command -v en4 && command -v enable4-batch'
check "en4 text of the bundled letter" in_root en4 text /usr/share/enable4/examples/letter.ewp
contains "$expect" >/dev/null || bad "en4 text: the letter's text"
check "python3: import enable4 and convert" in_root python3 -c \
  'import enable4, sys; sys.stdout.write(enable4.convert("/work/letter.ewp", to="md"))'
contains "$expect" >/dev/null || bad "python3: the letter's text"
check "module soname and pkg-config" in_root sh -c \
  'ls /usr/lib/*/libenable4.so.1 && test -f /usr/include/enable4/filter/en4_filter.h && ls /usr/lib/*/pkgconfig/enable4.pc'
# file(1) by content alone: a copy with no extension.
cp examples/letter.ewp "$root/work/letter-copy"
check "file names the letter" in_root file /work/letter-copy
contains "Enable Word Processor 4.x document" >/dev/null || bad "file: the type's name"
check "xdg-mime names the letter" in_root xdg-mime query filetype /work/letter.ewp
contains "application/x-enable-wp4" >/dev/null || bad "xdg-mime: the MIME type"
check "man en4" in_root test -f /usr/share/man/man1/en4.1.gz
check "systemd unit installed, not enabled, not root" in_root sh -c \
  'grep -qx "DynamicUser=yes" /lib/systemd/system/en4-serve.service &&
   ! grep -q "^User=root" /lib/systemd/system/en4-serve.service &&
   ! ls /etc/systemd/system/*/en4-serve.service 2>/dev/null'
# LibreOffice as a user, with a profile of its own and no unopkg: the
# bundled extension imports the report.
chmod 1777 "$root/work"
check "soffice --convert-to pdf as nobody" chroot --userspec=65534:65534 "$root" env -i \
  PATH=/usr/bin:/bin HOME=/work/home LANG=C.UTF-8 timeout 180 \
  soffice --headless --norestore "-env:UserInstallation=file:///work/lo-profile" \
  --convert-to pdf --outdir /work/pdf /work/report.ewp
check "the PDF" sh -c "head -c 5 '$root/work/pdf/report.pdf' | grep -q '%PDF-' && test \$(stat -c %s '$root/work/pdf/report.pdf') -gt 2000"
# Without the extension LibreOffice loads no such file at all; the text
# is the report's own.
if command -v pdftotext >/dev/null; then
  check "the PDF holds the report's text" pdftotext "$root/work/pdf/report.pdf" -
  contains "QUARTERLY REPORT" >/dev/null || bad "the PDF: the report's heading"
fi
check "apt-get purge" in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y \
  en4 libenable4-1 libenable4-dev python3-enable4 libreoffice-enable4
listing > "$work/after"
check "purge leaves none of our files" sh -c "! comm -13 '$work/before' '$work/after' | grep ."
check "purge takes the magic out of /etc/magic" sh -c "! grep -q en4 '$root/etc/magic'"
check "purge: the desktop no longer knows the type" sh -c \
  "! grep -q x-enable-wp4 '$root/usr/share/mime/types'"
umount_root
echo "debs: $((SECONDS - t)) s"

# --- The wheel, in a fresh virtual environment ----------------------------
t=$SECONDS
wheelhouse="$(scripts/pkg/wheelhouse.sh)"
venv="$work/venv"
/usr/bin/python3 -m venv "$venv"
check "pip install --no-index the wheel" "$venv/bin/pip" install -q --disable-pip-version-check \
  --no-index --only-binary :all: --find-links "$wheelhouse" "$dist"/enable4-*manylinux*.whl
check "wheel: a conversion" "$venv/bin/python" -c \
  "import enable4, sys; sys.stdout.write(enable4.convert('$src/$letter'))"
contains "$expect" >/dev/null || bad "wheel: the letter's text"
# What the extension loads comes from the environment, or is the system's
# C and C++ runtime: no library of ours from anywhere else.
check "wheel: libraries from the environment" sh -c "
  so=\$(ls '$venv'/lib/python3*/site-packages/enable4/_core*.so)
  ldd \"\$so\" | grep '=>' | grep -v -e '$venv/' -e libc.so -e libm.so -e libstdc++ -e libgcc_s \
    -e ld-linux -e libpthread -e libdl -e libz.so ; test \$? -eq 1"
mkdir -p "$work/docs/sub" "$work/batch-out"
cp examples/letter.ewp "$work/docs/"; cp examples/report.ewp "$work/docs/sub/"
check "wheel: enable4-batch on a folder" "$venv/bin/enable4-batch" --to text --workers 1 \
  -o "$work/batch-out" "$work/docs"
check "wheel: enable4-batch's outputs" sh -c \
  "grep -qF '$expect' '$work/batch-out/letter.txt' && test -s '$work/batch-out/sub/report.txt'"
echo "wheel: $((SECONDS - t)) s"

# --- The image, run with buildah on loopback ------------------------------
t=$SECONDS
ctr="$("${B[@]}" from --pull-never "oci-archive:$dist/enable4-serve.oci.tar")"
check "image: runs as en4 serve on port 9998 of every interface, not root" sh -c "
  test \"\$(${B[*]} inspect --format '{{.OCIv1.Config.User}}' $ctr)\" = en4:en4 &&
  ${B[*]} inspect --format '{{.OCIv1.Config.Entrypoint}} {{.OCIv1.Config.Cmd}}' $ctr |
    grep -qx '\\[/usr/bin/en4 serve\\] \\[--listen 0.0.0.0:9998\\]'"
check "image: no LibreOffice, no Python" sh -c "
  mnt=\$(${B[*]} mount $ctr) && ! test -e \"\$mnt/usr/lib/libreoffice\" && ! test -e \"\$mnt/usr/bin/python3\"
  r=\$?; ${B[*]} umount $ctr >/dev/null; exit \$r"
# The host's network, so the image's command is given loopback and a free
# port in place of 0.0.0.0:9998: a test listens on loopback only.
"${B[@]}" run --isolation chroot --user en4:en4 --network host "$ctr" -- \
  /usr/bin/en4 serve --listen 127.0.0.1:0 --workers 2 > "$work/serve.out" 2> "$work/serve.err" &
runner=$!
port=""
for _ in $(seq 100); do
  port="$(sed -nE 's#.*listening on http://127\.0\.0\.1:([0-9]+).*#\1#p' "$work/serve.err")"
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then bad "image: en4 serve starts"; cat "$work/serve.err"; else
  ok "image: en4 serve starts"
  check "image: GET /version" curl -sSf -m 10 "http://127.0.0.1:$port/version"
  contains "enable4" >/dev/null || bad "image: the version"
  check "image: PUT /tika with the letter" curl -sSf -m 10 -T "$letter" "http://127.0.0.1:$port/tika"
  contains "$expect" >/dev/null || bad "image: the letter's text"
  hc="$("${B[@]}" inspect --format '{{index .OCIv1.Config.Labels "org.enable4.healthcheck"}}' "$ctr")"
  check "image: the health check its label names" "${B[@]}" run --isolation chroot --user en4:en4 --network host "$ctr" -- \
    "${hc:-/the-label-is-missing}" "$port"
fi
# SIGTERM to the container's process, as a container runtime stops it
# (buildah run passes no signal on): the service finishes, and the status
# buildah run gives back is the service's 0.
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
service=""
for p in $(descendants "$runner"); do
  [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == en4 ]] && service="$p"
done
kill -TERM "${service:-$runner}"
for _ in $(seq 150); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
status=0; wait "$runner" || status=$?
if [[ $status -eq 0 ]] && grep -q "en4 serve: stopped" "$work/serve.err"; then ok "image: SIGTERM stops it with status 0"
else bad "image: SIGTERM stops it with status 0 (status $status)"; tail -5 "$work/serve.err"; fi
if [[ -n "$port" ]]; then
  check "image: the health check fails with the service stopped" sh -c \
    "! ${B[*]} run --isolation chroot --user en4:en4 --network host $ctr -- ${hc:-/x} $port"
fi
echo "image: $((SECONDS - t)) s"

echo "package tests: $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
