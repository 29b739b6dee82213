#!/bin/bash
# Speed and memory of whole runs, measured as a user would: for each recording length, program,
# channel count and arithmetic path, the CPU time per second of audio on one thread, the wall
# time per second of audio on 1, 2, 4 and all threads, and the peak memory per second of audio;
# and praat's autocorrelation pitch tracker (tools/corpus/pitch-track.praat) on the same file,
# as the ratio of harmex's CPU time to praat's. The recordings are examples/mixture.txt
# (speech in noise) repeated to the length, as 16-kHz WAV.
#
# Usage (from the repository root, so that the programs find net/):
#   bench/speed-and-memory.sh BUILD_DIR [SECONDS ...]          default lengths: 10 60
# Needs sox and praat (tools/deps/userio.txt, tools/deps/train.txt).
# Environment: RUNS (default "harmex:64 harmex:128 iterative:128"), PATHS (default
# "fast exact"), THREADS (default "1 2 4 all"), HARMEX_OPTIONS (options given to harmex
# before its arguments, as "--fmin 50 --fmax 800" for the widest range of pitch lags).
set -euo pipefail
build=${1:?build directory}
shift
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(10 60)
read -r -a runs <<<"${RUNS:-harmex:64 harmex:128 iterative:128}"
read -r -a paths <<<"${PATHS:-fast exact}"
read -r -a threads <<<"${THREADS:-1 2 4 all}"
read -r -a harmexOptions <<<"${HARMEX_OPTIONS:-}"
cores=$(nproc)
root=$(pwd)
export HARMEX_NET_DIR=${HARMEX_NET_DIR:-$root/net}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/common.sh"

# measure OUT CMD...: runs CMD in $work/run, writes "user+sys wall peakKB" to OUT
measure() {
  local out=$1
  shift
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null 2>&1) ||
    { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$work/time" >"$out"
}

printf '| recording | program | path | CPU s per audio s, 1 thread | wall s per audio s at %s threads | peak MB per audio s | CPU × praat |\n' \
  "$(echo "${threads[@]}" | sed "s/ /, /g; s/all/all ($cores)/")"
printf '|---|---|---|---|---|---|---|\n'
for seconds in "${lengths[@]}"; do
  make_input "$seconds"
  wav="$work/in-$seconds.wav"
  measure "$work/praat" praat --run "$root/tools/corpus/pitch-track.praat" "$wav" "$work/run/f0.txt" 55 450
  read -r praatCpu praatWall praatKB <"$work/praat"
  awk -v s="$seconds" -v c="$praatCpu" -v w="$praatWall" -v kb="$praatKB" 'BEGIN {
    printf "| %d s | praat (ac) | – | %.3f | %.3f | %.1f | 1 |\n", s, c / s, w / s, kb / 1024 / s }'
  for run in "${runs[@]}"; do
    program=${run%%:*}
    nChan=${run##*:}
    for path in "${paths[@]}"; do
      exact=0
      [ "$path" = exact ] && exact=1
      walls=()
      cpu1=
      kb1=
      for t in "${threads[@]}"; do
        n=$t
        [ "$t" = all ] && n=$cores
        if [ "$program" = harmex ]; then
          HARMEX_EXACT=$exact HARMEX_THREADS=$n measure "$work/m" "$root/$build/src/harmex" ${harmexOptions[@]+"${harmexOptions[@]}"} "$nChan" "$wav" out
        else
          HARMEX_EXACT=$exact HARMEX_THREADS=$n measure "$work/m" "$root/$build/src/iterative" "$nChan" "$wav" cc ec
        fi
        read -r cpu wall kb <"$work/m"
        walls+=("$(awk -v w="$wall" -v s="$seconds" 'BEGIN { printf "%.3f", w / s }')")
        if [ -z "$cpu1" ]; then
          cpu1=$cpu
          kb1=$kb
        fi
      done
      awk -v s="$seconds" -v name="$program $nChan" -v path="$path" -v c="$cpu1" -v kb="$kb1" \
        -v p="$praatCpu" -v walls="${walls[*]}" 'BEGIN { gsub(/ /, " / ", walls)
        printf "| %d s | %s | %s | %.3f | %s | %.1f | %.0f |\n", s, name, path, c / s, walls, kb / 1024 / s, c / p }'
    done
  done
done
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores;" \
  "SIMD: $(grep -q -m1 -w avx512f /proc/cpuinfo && echo avx512f || { grep -q -m1 -w avx2 /proc/cpuinfo && echo avx2; } || echo sse2)"
