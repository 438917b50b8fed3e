#!/usr/bin/env bash
# Fetches Apache Tika's server, the peer that en4 serve's Tika calls are
# compared with, from Maven Central by name at a pinned version, and prints
# the path of the jar to run. Cached under ${EN4_PEERS_CACHE:-~/.cache/enable4-peers}:
# a second call fetches nothing.
#
# The release jar bundles junrar, whose licence is not an open one: the
# copy run here has it taken out (Tika then reads no RAR archive, which no
# call of the comparison sends).
set -euo pipefail

version="${TIKA_SERVER_VERSION:-3.2.2}"
cache="${EN4_PEERS_CACHE:-$HOME/.cache/enable4-peers}/tika"
jar="$cache/tika-server-$version-nojunrar.jar"
[ -s "$jar" ] && { echo "$jar"; exit 0; }

missing=()
for tool in mvn java zip; do command -v "$tool" > /dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tika-server.sh: missing ${missing[*]} (scripts/setup.sh test installs maven, default-jre-headless, zip)" >&2
  exit 1
fi
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9
[ -s "$jar" ] && { echo "$jar"; exit 0; }
work="$(mktemp -d "$cache/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if ! mvn -q -B dependency:copy -Dartifact="org.apache.tika:tika-server-standard:$version" \
    -DoutputDirectory="$work" > "$work/mvn.log" 2>&1; then
  cat "$work/mvn.log" >&2
  echo "tika-server.sh: cannot fetch org.apache.tika:tika-server-standard:$version with Maven" >&2
  exit 1
fi
cp "$work/tika-server-standard-$version.jar" "$work/peer.jar"
zip -q -d "$work/peer.jar" 'com/github/junrar/*' 'META-INF/maven/com.github.junrar/*' > /dev/null
mv "$work/peer.jar" "$jar"
echo "$jar"
