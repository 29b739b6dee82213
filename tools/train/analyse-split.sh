#!/bin/bash
# Runs harmex with the networks of NET_DIR on every mixture of CORPUS/lists/SPLIT.mix and keeps
# its result files as RESULTS/SPLIT/<id>.<nChan>.{pitch,mask}.dat (the material the track
# selector is trained on; RESULTS defaults to CORPUS/results). Fails, with one line, when a
# mixture has no result.
# HARMEX_OPTIONS, when set, is put before harmex's arguments (e.g. "--fmin 50 --fmax 800": the
# results of the widest range, which reads the networks' .wide siblings in NET_DIR).
# Usage: analyse-split.sh BUILD_DIR CORPUS SPLIT NCHAN JOBS NET_DIR [RESULTS]
set -euo pipefail
harmex=$(cd "$1" && pwd)/src/harmex
corpus=$(cd "$2" && pwd)
split=$3
nChan=$4
jobs=$5
nets=$(cd "$6" && pwd)
out=${7:-$corpus/results}/$split
mkdir -p "$out"
rm -f "$out"/*."$nChan".pitch.dat "$out"/*."$nChan".mask.dat "$out"/*."$nChan".log
# harmex looks for net/ below the working directory first: run it where there is none.
cd "$out"
awk '{ print $1 }' "$corpus/lists/$split.mix" |
  HARMEX_NET_DIR=$nets xargs -P "$jobs" -I{} sh -c \
    '"$0" $5 "$1" "$2/mix/$3/$4.txt" "$4" >/dev/null 2>"$4.$1.log" && rm -f "$4.$1.log"' \
    "$harmex" "$nChan" "$corpus" "$split" {} "${HARMEX_OPTIONS:-}" || true
want=$(wc -l <"$corpus/lists/$split.mix")
failed=$(find . -maxdepth 1 -name "*.$nChan.log" | wc -l)
got=$((want - failed))
if [ "$failed" -ne 0 ]; then
  echo "analyse-split: harmex completed $got of $want $split mixtures at $nChan channels (logs in $out)" >&2
  exit 1
fi
echo "analyse-split: $got $split mixtures at $nChan channels in $out"
