#!/usr/bin/env bash
# Checks that Debian's Prometheus and the Prometheus Python client (which
# scripts/setup.sh installs) are there, at the version the metrics test was
# written against, and prints the server's path. Fails naming what is
# missing or what version is found instead.
#   scripts/peers/prometheus.sh
set -euo pipefail
pinned_server="2.42."   # Debian 12's prometheus
pinned_client="0.16."   # Debian 12's python3-prometheus-client
missing=()
server="$(command -v prometheus || true)"
[ -n "$server" ] || missing+=("prometheus (Debian package prometheus)")
/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null ||
  missing+=("the Prometheus Python client (Debian package python3-prometheus-client)")
if [ ${#missing[@]} -gt 0 ]; then
  printf 'prometheus.sh: missing: %s; scripts/setup.sh test installs it\n' "${missing[@]}" >&2
  exit 1
fi
version="$("$server" --version 2>&1 | sed -n 's/^prometheus, version \([^ ]*\).*/\1/p')"
client="$(dpkg-query -W -f='${Version}' python3-prometheus-client 2>/dev/null || true)"
case "$version" in "$pinned_server"*) ;; *) echo "prometheus.sh: prometheus $version, not $pinned_server*" >&2; exit 1 ;; esac
case "$client" in "$pinned_client"*) ;; *) echo "prometheus.sh: python3-prometheus-client $client, not $pinned_client*" >&2; exit 1 ;; esac
echo "$server"
