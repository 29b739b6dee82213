#!/bin/bash
# Threads of whole runs, measured as a user would, on a chosen set of cores (default 0-3):
#   - sharing: RUNS runs (default 8) at once, each with the default threads and each with one
#     thread, the wall time of the whole batch (how runs from xargs -P or a process pool fare);
#   - cost: the CPU time (user + sys) of one run on all the chosen cores against one thread;
#   - a long recording: wall and CPU time and peak memory of one run at 1 thread and on all
#     the chosen cores, where the segments are analysed at once.
# The recordings are examples/mixture.txt (speech in noise) repeated to the length, as 16-kHz
# WAV. Every figure but the long recording's (one run each) is the median of REPEAT runs
# (default 5; the 60-s cost varies by a few per cent from run to run on a shared machine).
#
# Usage (from the repository root, so that harmex finds net/):
#   bench/threads.sh BUILD_DIR
# Environment: CORES (default 0-3), RUNS (8), NCHAN (128), SHARE_SECONDS (10),
# COST_SECONDS (60), LONG_SECONDS (600), REPEAT (5).
set -euo pipefail
build=${1:?build directory}
cores=${CORES:-0-3}
runs=${RUNS:-8}
nChan=${NCHAN:-128}
repeat=${REPEAT:-5}
root=$(pwd)
harmex="$root/$build/src/harmex"
export HARMEX_NET_DIR=${HARMEX_NET_DIR:-$root/net}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ncores=$(taskset -c "$cores" nproc)

. "$(dirname "$0")/common.sh"

# median: the middle of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# batch THREADS SECONDS: wall seconds of $runs runs at once on $cores
batch() {
  local threads=$1 seconds=$2 start end i
  start=$(date +%s.%N)
  for ((i = 0; i < runs; i++)); do
    mkdir -p "$work/b$i"
    (cd "$work/b$i" && env ${threads:+HARMEX_THREADS=$threads} taskset -c "$cores" \
      "$harmex" "$nChan" "$work/in-$seconds.wav" out >/dev/null 2>&1) &
  done
  wait
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

# single THREADS SECONDS: "cpu wall peakMB" of one run on $cores
single() {
  local threads=$1 seconds=$2
  rm -rf "$work/s" && mkdir "$work/s"
  (cd "$work/s" && HARMEX_THREADS=$threads /usr/bin/time -f "%U %S %e %M" -o "$work/time" \
    taskset -c "$cores" "$harmex" "$nChan" "$work/in-$seconds.wav" out >/dev/null 2>&1)
  awk '{ printf "%.3f %.3f %.0f\n", $1 + $2, $3, $4 / 1024 }' "$work/time"
}

# repeated FIELD CMD...: the median of field FIELD of CMD's output over $repeat runs
repeated() {
  local field=$1 r
  shift
  for ((r = 0; r < repeat; r++)); do "$@" | awk -v f="$field" '{ print $f }'; done | median
}

share=${SHARE_SECONDS:-10}
cost=${COST_SECONDS:-60}
long=${LONG_SECONDS:-600}
make_input "$share"
make_input "$cost"
make_input "$long"

echo "harmex $nChan, cores $cores ($ncores), median of $repeat; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
one=$(repeated 1 batch 1 "$share")
default=$(repeated 1 batch "" "$share")
awk -v r="$runs" -v s="$share" -v a="$one" -v b="$default" 'BEGIN {
  printf "sharing: %d runs of %d s at once: %.2f s wall with 1 thread each, %.2f s with the default threads (%.2f x)\n", r, s, a, b, b / a }'
cpu1=$(repeated 1 single 1 "$cost")
cpuN=$(repeated 1 single "$ncores" "$cost")
awk -v s="$cost" -v n="$ncores" -v a="$cpu1" -v b="$cpuN" 'BEGIN {
  printf "cost: %d s: CPU %.3f s per audio s on 1 thread, %.3f on %d threads (%.3f x)\n", s, a / s, b / s, n, b / a }'
for t in 1 "$ncores"; do
  single "$t" "$long" >"$work/long-$t"
done
read -r lc1 lw1 lm1 <"$work/long-1"
read -r lcN lwN lmN <"$work/long-$ncores"
awk -v s="$long" -v n="$ncores" -v c1="$lc1" -v w1="$lw1" -v m1="$lm1" -v cN="$lcN" -v wN="$lwN" -v mN="$lmN" 'BEGIN {
  printf "long: %d s: 1 thread %.1f s wall, %.3f CPU s per audio s, %d MB; %d threads %.1f s wall (%.2f x), %.3f CPU s per audio s, %d MB\n",
    s, w1, c1 / s, m1, n, wN, wN / w1, cN / s, mN }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
