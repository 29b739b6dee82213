#!/bin/bash
# Runs harmex on the bundled example (examples/README.md) and shows the contours it found:
# the single target track in Hz next to the reference, and every contour's range.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/$build/example"
mkdir -p "$out"
cd "$root"
"$build/src/harmex" 128 examples/mixture.txt "$out/mixture" >"$out/harmex.log" 2>&1 ||
  { cat "$out/harmex.log"; exit 1; }
export_bin="$build/tools/export/harmex-export"
"$export_bin" contours -o "$out/mixture.csv" "$out/mixture"
"$export_bin" track -o "$out/track.csv" "$out/mixture"
echo "harmex 128 examples/mixture.txt: $(head -1 "$out/mixture.128.pitch.dat" | cut -d' ' -f1) contours over $(head -1 "$out/mixture.128.pitch.dat" | cut -d' ' -f2) frames"
echo
echo "Contours (first and last voiced frame, F0 range in Hz):"
awk -F, 'NR > 1 { c = $2; if (!(c in first)) { first[c] = $1; lo[c] = $3; hi[c] = $3; order[n++] = c }
  last[c] = $1; if ($3 < lo[c]) lo[c] = $3; if ($3 > hi[c]) hi[c] = $3 }
  END { for (i = 0; i < n; i++) { c = order[i];
    printf "  contour %2d: %5.2f s to %5.2f s, %6.1f to %6.1f Hz\n", c, first[c], last[c], lo[c], hi[c] } }' \
  "$out/mixture.csv"
echo
echo "Target track against the reference (every 10th frame; 0 = unvoiced):"
echo "  time_s  track_Hz  reference_Hz"
awk 'NR == FNR { ref[FNR - 1] = $1; next }
  FNR > 1 && (FNR - 2) % 10 == 0 { j = FNR - 2; r = ref[j] > 0 ? 16000 / ref[j] : 0
    split($0, f, ","); printf "  %6.2f  %8.1f  %12.1f\n", f[1], f[2], r }' \
  <(tr -s ' \n' '\n' < examples/mixture.ref | grep -v '^$') "$out/track.csv"
echo
echo "Result files: $out/mixture.128.pitch.dat, $out/mixture.128.mask.dat, $out/mixture.csv"
