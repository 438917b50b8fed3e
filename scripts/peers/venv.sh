#!/usr/bin/env bash
# A virtual environment of one peer from PyPI, pinned, for the peer tests:
#   scripts/peers/venv.sh NAME REQUIREMENT...   (e.g. tika tika==3.3.2)
# prints the path of its python. Cached under ${EN4_PEERS_CACHE:-~/.cache/enable4-peers};
# made again when the requirements change. Never installs into the system:
# the environment is Debian's /usr/bin/python3's venv, apart from it.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: scripts/peers/venv.sh NAME REQUIREMENT..." >&2; exit 2; }
name="$1"; shift
case "$name" in *[!a-z0-9-]*|"") echo "venv.sh: a name is lower-case letters, digits and -" >&2; exit 2 ;; esac
cache="${EN4_PEERS_CACHE:-$HOME/.cache/enable4-peers}"
env="$cache/venv-$name"
want="$*"
if [ -x "$env/bin/python" ] && [ "$(cat "$env/.requirements" 2>/dev/null)" = "$want" ]; then
  echo "$env/bin/python"; exit 0
fi
/usr/bin/python3 -c 'import venv, ensurepip' 2> /dev/null ||
  { echo "venv.sh: Python's venv module is missing (scripts/setup.sh test installs python3-venv)" >&2; exit 1; }
mkdir -p "$cache"
# One maker at a time; the requirements are written last, so that a
# half-made environment is made again.
exec 9> "$env.lock"
flock 9
if [ -x "$env/bin/python" ] && [ "$(cat "$env/.requirements" 2>/dev/null)" = "$want" ]; then
  echo "$env/bin/python"; exit 0
fi
rm -rf "$env"
/usr/bin/python3 -m venv "$env"
if ! "$env/bin/pip" install -q --disable-pip-version-check "$@" > "$env/pip.log" 2>&1; then
  cat "$env/pip.log" >&2
  echo "venv.sh: cannot install $want from PyPI" >&2
  exit 1
fi
echo "$want" > "$env/.requirements"
echo "$env/bin/python"
