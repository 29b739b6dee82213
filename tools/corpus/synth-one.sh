#!/bin/bash
# Synthesises one sentence with one voice into <out>.f32 (16 kHz float32 raw) and measures its
# reference pitch with praat, searched from floor to ceiling Hz, into <out>.ref (one lag a
# frame, 0 = unvoiced).
# Usage: synth-one.sh out engine voice pitch speed cents floor ceiling text...
set -euo pipefail
out=$1 engine=$2 voice=$3 pitch=$4 speed=$5 cents=$6 floor=$7 ceiling=$8
shift 8
text="$*"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ "$engine" = espeak-ng ]; then
  espeak-ng -v "$voice" -p "$pitch" -s "$speed" -w "$tmp/raw.wav" "$text"
else
  flite -voice "$voice" -t "$text" -o "$tmp/raw.wav"
fi
effects=(gain -6)
if [ "$cents" != 0 ]; then effects+=(pitch "$cents"); fi
effects+=(rate -v 16000)
sox -V1 "$tmp/raw.wav" -e floating-point -b 32 -t raw "$out.f32" "${effects[@]}"
sox -V1 -t raw -r 16000 -e floating-point -b 32 -c 1 "$out.f32" -b 16 -D "$tmp/ref.wav"
praat --run "$here/pitch-track.praat" "$tmp/ref.wav" "$tmp/f0.txt" "$floor" "$ceiling"
awk '{ if ($1 > 0) printf "%d\n", int(16000 / $1 + 0.5); else print 0 }' "$tmp/f0.txt" >"$out.ref"
