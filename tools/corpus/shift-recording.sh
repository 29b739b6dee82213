#!/bin/bash
# A pitch-shifted copy of one recording with a laryngograph reference: <out>.f32 (16 kHz float32
# raw) shifted by cents with the tempo kept (sox pitch), and <out>.ref, the reference of
# fda-ref.awk with every F0 scaled by the same factor 2^(cents / 1200).
# sox's pitch moves the signal in time by about 48 ms x (1 - 1 / factor) (earlier when raised,
# later when lowered; measured on the fda recordings); the copy is moved back by
# that much and kept at the recording's length, so that the reference frames stay where they
# were.
# Usage: shift-recording.sh out recording.wav recording.f0ref cents
set -euo pipefail
out=$1 wav=$2 f0ref=$3 cents=$4
here=$(cd "$(dirname "$0")" && pwd)
# The copy's length at 16 kHz: that of the unshifted conversion. sox's pitch changes the rate
# within the chain, so the realignment comes after the conversion.
samples=$(awk -v n="$(soxi -s "$wav")" -v r="$(soxi -r "$wav")" 'BEGIN { printf "%d", n * 16000 / r + 0.5 }')
read -r scale lead < <(awk -v c="$cents" 'BEGIN {
  f = 2 ^ (c / 1200)
  printf "%.12g %.6f\n", f, 0.048 * (1 - 1 / f)
}')
if awk -v d="$lead" 'BEGIN { exit !(d >= 0) }'; then
  realign=(pad "$lead" trim 0 "${samples}s")
else
  realign=(trim "${lead#-}" pad 0 "${lead#-}" trim 0 "${samples}s")
fi
# The headroom keeps sox's integer stages from clipping the shifted signal; the mixer sets the
# level afterwards.
sox -V1 "$wav" -e floating-point -b 32 -t raw "$out.f32" gain -3 pitch "$cents" rate -v 16000 \
  "${realign[@]}"
frames=$(($(stat -c %s "$out.f32") / 4 / 160))
awk -v frames="$frames" -v scale="$scale" -f "$here/fda-ref.awk" "$f0ref" >"$out.ref.tmp"
mv "$out.ref.tmp" "$out.ref"
