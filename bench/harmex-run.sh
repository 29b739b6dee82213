#!/bin/bash
# Whole harmex runs: wall time and peak memory per second of audio, 64 and 128 channels.
# Usage: bench/harmex-run.sh BUILD_DIR [SECONDS]   (run from the repository root, so that
# harmex finds net//; the signal is a gliding harmonic complex in noise)
set -euo pipefail
build=${1:?build directory}
seconds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v n=$((seconds * 16000)) 'BEGIN { srand(1); ph = 0;
  for (i = 0; i < n; i++) { f0 = 120 + 100 * i / n; s = 0;
    for (h = 1; h * f0 < 7000; h++) s += 1000 / h * cos(h * ph);
    printf "%.2f\n", s + 300 * (rand() + rand() + rand() - 1.5); ph += 2 * 3.141592653589793 * f0 / 16000 } }' \
  > "$work/in.txt"
for nChan in 64 128; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$build/src/harmex" $nChan "$work/in.txt" "$work/out" \
    >/dev/null 2>&1
  read -r wall kb < "$work/time"
  awk -v c=$nChan -v w="$wall" -v kb="$kb" -v s="$seconds" 'BEGIN {
    printf "harmex %d channels, %d s of audio: %.2f s per second of audio, peak %.0f MB (%.0f MB per second)\n",
      c, s, w / s, kb / 1024, kb / 1024 / s }'
done
