#!/bin/bash
# Installs the Debian packages listed in tools/deps/*.txt (one package a line) that are not
# installed yet. Needs root when something is missing; a no-op otherwise.
set -euo pipefail
cd "$(dirname "$0")/deps"
mapfile -t packages < <(cat ./*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
