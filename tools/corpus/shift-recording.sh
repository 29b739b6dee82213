#!/bin/bash
# A pitch-shifted copy of one utterance whose reference is known: <out>.f32 (16 kHz float32 raw)
# shifted by cents with the tempo kept (sox pitch), and <out>.ref, the utterance's reference
# with every F0 scaled by the same factor 2^(cents / 1200). The utterance is either an fda
# recording (a .wav with its laryngograph track, a .f0ref, read by fda-ref.awk) or a signal of
# the corpus (a .f32 at 16 kHz with its .ref of one lag a frame).
# sox's pitch moves the signal in time by about 48 ms x (1 - 1 / factor) (earlier when raised,
# later when lowered; measured on the fda recordings); the copy is moved back by
# that much and kept at the utterance's length, so that the reference frames stay where they
# were.
# Usage: shift-recording.sh out recording.wav recording.f0ref cents
#        shift-recording.sh out signal.f32 signal.ref cents
set -euo pipefail
out=$1 input=$2 reference=$3 cents=$4
here=$(cd "$(dirname "$0")" && pwd)
case "$input" in
  *.f32)
    source=(-t raw -r 16000 -e floating-point -b 32 -c 1 "$input")
    samples=$(($(stat -c %s "$input") / 4))
    ;;
  *)
    source=("$input")
    # The copy's length at 16 kHz: that of the unshifted conversion.
    samples=$(awk -v n="$(soxi -s "$input")" -v r="$(soxi -r "$input")" 'BEGIN { printf "%d", n * 16000 / r + 0.5 }')
    ;;
esac
read -r scale lead < <(awk -v c="$cents" 'BEGIN {
  f = 2 ^ (c / 1200)
  printf "%.12g %.6f\n", f, 0.048 * (1 - 1 / f)
}')
# sox's pitch changes the rate within the chain, so the realignment comes after the conversion.
if awk -v d="$lead" 'BEGIN { exit !(d >= 0) }'; then
  realign=(pad "$lead" trim 0 "${samples}s")
else
  realign=(trim "${lead#-}" pad 0 "${lead#-}" trim 0 "${samples}s")
fi
# The headroom keeps sox's integer stages from clipping the shifted signal; the mixer sets the
# level afterwards.
sox -V1 "${source[@]}" -e floating-point -b 32 -t raw "$out.f32" gain -3 pitch "$cents" \
  rate -v 16000 "${realign[@]}"
case "$input" in
  *.f32)
    # The lag of F0 times scale is the lag divided by scale.
    awk -v scale="$scale" '{ print ($1 > 0 ? int($1 / scale + 0.5) : 0) }' "$reference" \
      >"$out.ref.tmp"
    ;;
  *)
    frames=$(($(stat -c %s "$out.f32") / 4 / 160))
    awk -v frames="$frames" -v scale="$scale" -f "$here/fda-ref.awk" "$reference" >"$out.ref.tmp"
    ;;
esac
mv "$out.ref.tmp" "$out.ref"
