#!/bin/bash
# What the results of long recordings cost: for each length, the size of harmex's pitch and
# mask files (128 channels); the wall time and peak memory of each harmex-export command on
# them under an address-space limit (prlimit --as, default 2 GB), resynth --each (one file
# per contour and all together) up to EACH_UP_TO; and harmex.analyze's CPU time and peak
# memory against the harmex program's, both on one thread, the Python run under an
# address-space limit of its own (default 4 GB, what a 1-hour recording is to fit in). The
# recordings are examples/mixture.txt (speech in noise) repeated to the length, as 16-kHz WAV.
#
# Usage (from the repository root, so that the programs find net/):
#   bench/result-scale.sh BUILD_DIR [SECONDS ...]          default lengths: 10 60 600
#   bench/result-scale.sh BUILD_DIR 10 60 600 3600         with the 1-hour row
# Needs sox and prlimit; the Python rows need the package built into BUILD_DIR/python.
# Environment: LIMIT (bytes, default 2000000000), PY_LIMIT (bytes, default 4000000000),
# PYTHON (default /usr/bin/python3), EACH_UP_TO (longest recording, s, whose resynth --each
# is measured; default 60).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(10 60 600)
limit=${LIMIT:-2000000000}
pyLimit=${PY_LIMIT:-4000000000}
python=${PYTHON:-/usr/bin/python3}
eachUpTo=${EACH_UP_TO:-60}
root=$(pwd)
export HARMEX_NET_DIR=${HARMEX_NET_DIR:-$root/net}
harmex=$build/src/harmex
export_=$build/tools/export/harmex-export
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/common.sh"

# measure CMD...: runs CMD in $work, prints "cpu_s wall_s peak_MB status"
measure() {
  local status=0
  (cd "$work" && /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err") ||
    status=$?
  awk -v s="$status" '{ printf "%.2f %.2f %.0f %d\n", $1 + $2, $3, $4 / 1024, s }' "$work/time"
}

mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }

cat >"$work/analyze.py" <<'EOF'
import sys
import harmex
signal, rate = harmex.load(sys.argv[1])
harmex.analyze(signal, rate)
EOF

# label SECONDS: the length as the tables give it (10 s, 10 min, 1 h)
label() {
  if [ $(($1 % 3600)) = 0 ]; then
    echo "$(($1 / 3600)) h"
  elif [ "$1" -ge 60 ] && [ $(($1 % 60)) = 0 ]; then
    echo "$(($1 / 60)) min"
  else
    echo "$1 s"
  fi
}

# exportCell ARGS...: "wall s, peak MB" of harmex-export ARGS under the limit, or why it failed
exportCell() {
  local wall peak status
  read -r _ wall peak status < <(measure prlimit --as="$limit" "$export_" "$@")
  if [ "$status" = 0 ]; then
    echo "$wall s, $peak MB"
  else
    echo "failed ($peak MB): $(tail -1 "$work/err" | head -c 200)"
  fi
}

printf '| recording | pitch file MB | mask file MB | contours |\n|---|---|---|---|\n' >"$work/files"
printf '| recording | contours | track | track -i | picture | resynth | resynth --each |\n|---|---|---|---|---|---|---|\n' \
  >"$work/exports"
printf '| recording | harmex 128, 1 thread: CPU s / peak MB | harmex.analyze, 1 thread, prlimit --as %s: CPU s / peak MB | CPU ratio | memory ratio |\n|---|---|---|---|---|\n' \
  "$pyLimit" >"$work/python"
for seconds in "${lengths[@]}"; do
  make_input "$seconds"
  wav=in-$seconds.wav
  name=$(label "$seconds")
  read -r cliCpu _ cliMb _ < <(HARMEX_THREADS=1 measure "$harmex" 128 "$wav" run)
  read -r contours _ <"$work/run.128.pitch.dat"
  [ "$contours" = ranges ] && read -r _ contours _ <"$work/run.128.pitch.dat"
  printf '| %s | %s | %s | %s |\n' "$name" "$(mb "$work/run.128.pitch.dat")" \
    "$(mb "$work/run.128.mask.dat")" "$contours" >>"$work/files"
  row="| $name"
  for cmd in "contours -o c.csv" "track -o t.csv" "track -i $wav -o ti.csv" \
    "picture -i $wav -o p.png" "resynth -i $wav -o r.wav"; do
    row+=" | $(exportCell $cmd run)"
  done
  if [ "$seconds" -le "$eachUpTo" ]; then
    mkdir -p "$work/each"
    row+=" | $(exportCell resynth -i "$wav" -o each/r.wav --each run)"
    rm -rf "$work/each"
  else
    row+=" | –"
  fi
  echo "$row |" >>"$work/exports"
  if [ -d "$build/python/harmex" ]; then
    read -r pyCpu _ pyMb pyStatus < <(HARMEX_THREADS=1 PYTHONPATH="$build/python" measure \
      prlimit --as="$pyLimit" "$python" "$work/analyze.py" "$wav")
    if [ "$pyStatus" != 0 ]; then
      printf '| %s | %.2f / %d | failed: %s | – | – |\n' "$name" "$cliCpu" "$cliMb" \
        "$(tail -1 "$work/err" | head -c 200)" >>"$work/python"
    else
      awk -v s="$name" -v cc="$cliCpu" -v cm="$cliMb" -v pc="$pyCpu" -v pm="$pyMb" 'BEGIN {
        printf "| %s | %.2f / %d | %.2f / %d | %.2f | %.2f |\n", s, cc, cm, pc, pm, pc / cc, pm / cm }' \
        >>"$work/python"
    fi
  fi
  rm -f "$work"/run.* "$work"/*.csv "$work"/*.png "$work"/*.wav
done
cat "$work/files"
echo
cat "$work/exports"
echo
cat "$work/python"
