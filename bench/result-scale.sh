#!/bin/bash
# What the results of long recordings cost: for each length, the size of harmex's pitch and
# mask files (128 channels), the wall time and peak memory of each harmex-export command on
# them under an address-space limit (prlimit --as, default 2 GB), resynth --each against one
# resynthesis, and harmex.analyze's CPU time and peak memory against the harmex program's
# (both on one thread). The recordings are examples/mixture.txt (speech in noise) repeated to
# the length, as 16-kHz WAV.
#
# Usage (from the repository root, so that the programs find net/):
#   bench/result-scale.sh BUILD_DIR [SECONDS ...]          default lengths: 10 60 600
# Needs sox and prlimit; the Python rows need the package built into BUILD_DIR/python.
# Environment: LIMIT (bytes, default 2000000000), PYTHON (default /usr/bin/python3),
# EACH_UP_TO (longest recording, s, whose resynth --each is measured; default 60).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(10 60 600)
limit=${LIMIT:-2000000000}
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

printf '| recording | pitch file MB | mask file MB | contours |\n|---|---|---|---|\n' >"$work/files"
printf '| recording | command (prlimit --as %s) | wall s | peak MB | status |\n|---|---|---|---|---|\n' \
  "$limit" >"$work/exports"
printf '| recording | harmex 128, 1 thread: CPU s / peak MB | harmex.analyze: CPU s / peak MB | CPU ratio | memory ratio |\n|---|---|---|---|---|\n' \
  >"$work/python"
for seconds in "${lengths[@]}"; do
  make_input "$seconds"
  wav=in-$seconds.wav
  read -r cliCpu _ cliMb _ < <(HARMEX_THREADS=1 measure "$harmex" 128 "$wav" run)
  read -r contours _ <"$work/run.128.pitch.dat"
  [ "$contours" = ranges ] && read -r _ contours _ <"$work/run.128.pitch.dat"
  printf '| %d s | %s | %s | %s |\n' "$seconds" "$(mb "$work/run.128.pitch.dat")" \
    "$(mb "$work/run.128.mask.dat")" "$contours" >>"$work/files"
  for cmd in "contours -o c.csv" "track -o t.csv" "track -i $wav -o ti.csv" \
    "picture -i $wav -o p.png" "resynth -i $wav -o r.wav"; do
    read -r _ wall peak status < <(measure prlimit --as="$limit" "$export_" $cmd run)
    printf '| %d s | %s | %s | %s | %s |\n' "$seconds" "${cmd%% -o*}" "$wall" "$peak" \
      "$([ "$status" = 0 ] && echo ok || head -c 200 "$work/err" | tail -1)" >>"$work/exports"
  done
  if [ "$seconds" -le "$eachUpTo" ]; then
    mkdir -p "$work/each"
    read -r _ wall peak status < <(measure prlimit --as="$limit" "$export_" resynth -i "$wav" \
      -o each/r.wav --each run)
    printf '| %d s | resynth --each (%s contours and all together) | %s | %s | %s |\n' "$seconds" \
      "$contours" "$wall" "$peak" "$([ "$status" = 0 ] && echo ok || echo failed)" >>"$work/exports"
    rm -rf "$work/each"
  fi
  if [ -d "$build/python/harmex" ]; then
    read -r pyCpu _ pyMb _ < <(HARMEX_THREADS=1 PYTHONPATH="$build/python" measure "$python" \
      "$work/analyze.py" "$wav")
    awk -v s="$seconds" -v cc="$cliCpu" -v cm="$cliMb" -v pc="$pyCpu" -v pm="$pyMb" 'BEGIN {
      printf "| %d s | %.2f / %d | %.2f / %d | %.2f | %.2f |\n", s, cc, cm, pc, pm, pc / cc, pm / cm }' \
      >>"$work/python"
  fi
  rm -f "$work"/run.* "$work"/*.csv "$work"/*.png "$work"/*.wav
done
cat "$work/files"
echo
cat "$work/exports"
echo
cat "$work/python"
