#!/bin/bash
# Builds the bundled example: a sentence of a held-out synthetic voice (espeak-ng en-us+f3,
# pitch 40; HARMEX_EXAMPLE_VOICE="voice pitch" chooses another) in generated music-like
# noise at 5 dB SNR, written to examples/mixture.txt (16 kHz, one sample a line, 16-bit scale)
# with its reference lags (praat on the clean sentence) in examples/mixture.ref.
# Usage: make-example.sh BUILD_DIR [NOISE SNR OUTDIR] (defaults: music 5 examples)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1
noise=${2:-music}
snr=${3:-5}
dest=${4:-$root/examples}
mix="$build/tools/train/hx-mix"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/clean" "$tmp/lists"
voice=${HARMEX_EXAMPLE_VOICE:-en-us+f3 40}
read -r vname vpitch <<<"$voice"
"$here/synth-one.sh" "$tmp/clean/example" espeak-ng "$vname" "$vpitch" 165 0 55 450 \
  "A gentle breeze carried the smell of pine across the lake."
echo "example ef3 f" >"$tmp/lists/example.clean"
"$mix" "$tmp" example 1 "$snr" 1 "$noise" >/dev/null
mkdir -p "$dest"
# Whole samples keep the file small; the features do not depend on the rounding.
awk '{ printf "%d\n", ($1 < 0 ? $1 - 0.5 : $1 + 0.5) }' "$tmp/mix/example/example_0.txt" \
  >"$dest/mixture.txt"
cp "$tmp/mix/example/example_0.ref" "$dest/mixture.ref"
echo "example: $(wc -l <"$dest/mixture.txt") samples, $(grep -cv '^0$' "$dest/mixture.ref") voiced frames"
