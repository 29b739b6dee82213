#!/bin/bash
# Runs harmex on the bundled example and shows the contours it found.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/$build/example"
mkdir -p "$out"
cd "$root"
"$build/src/harmex" 128 examples/mixture.txt "$out/mixture"
echo "Result files: $out/mixture.128.pitch.dat, $out/mixture.128.mask.dat"
head -c 2000 "$out/mixture.128.pitch.dat"; echo
