#!/bin/bash
# Runs the session of docs/user-guide.md in a temporary folder and puts its picture at
# docs/example.png. Uses the programs of a build tree (default: build) and the networks that
# harmex finds from the repository root (net/), or those of $HARMEX_NET_DIR.
#   tools/export/user-guide-example.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export PATH="$build/src:$build/tools/export:$PATH"
export HARMEX_NET_DIR=${HARMEX_NET_DIR:-$root/net}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

espeak-ng -v en-us -s 150 -w talker1.wav "The quick brown fox jumps over the lazy dog."
espeak-ng -v en-us+f3 -p 80 -s 150 -w talker2.wav "She sells sea shells by the sea shore."
sox -R -m talker1.wav talker2.wav mixture.wav

harmex-f0 -q mixture.wav
harmex 128 mixture.wav run >run.log
harmex-export contours -o run.csv run
harmex-export track -o track.csv run
harmex-export picture -i mixture.wav -o run.png run
mkdir -p voices
harmex-export resynth -i mixture.wav -o voices/run.wav --each run

mkdir -p "$root/docs"
cp run.png "$root/docs/example.png"
echo "docs/example.png: $(awk -F, 'NR > 1 { c[$2] = 1 } END { print length(c) }' run.csv) contours"
head -n 4 run.csv
