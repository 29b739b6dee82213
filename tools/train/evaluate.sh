#!/bin/bash
# Scores harmex with the networks in net/ on the development mixtures of the corpus that
# make train built (make evaluate) and compares praat on the same mixtures. Writes into
# BUILD_DIR/evaluation-CHANNELS/: evaluation.md (the tables), header.txt (the commit measured),
# per-mixture.csv and work/ (each mixture's harmex results); prints the header and the tables.
# docs/evaluation.md is edited by hand from them.
# Usage: evaluate.sh BUILD_DIR [CORPUS_DIR] [JOBS] [CHANNELS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
corpus=${2:-$root/corpus}
jobs=${3:-$(nproc)}
nChan=${4:-128}
out=$build/evaluation-$nChan
[ -s "$corpus/lists/dev.mix" ] || { echo "evaluate: no development set in $corpus: run make train first" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
rm -rf "$out"
export=()
[ -x "$build/tools/export/harmex-export" ] && export=(--export "$build/tools/export/harmex-export")
"$build/tools/train/hx-evaluate" "$corpus" "$build/src/harmex" "$out" --nets "$root/net" \
  --channels "$nChan" --threads "$jobs" --praat "$root/tools/corpus/pitch-track.praat" "${export[@]}" >/dev/null
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$root" status --porcelain 2>/dev/null | grep -qv '^??' && echo " with uncommitted changes" || true)
echo "Measured on commit $commit$dirty, $(date -u '+%Y-%m-%d %H:%M UTC'), $nChan channels." >"$out/header.txt"
echo "evaluate: tables in $out/evaluation.md"
cat "$out/header.txt" "$out/evaluation.md"
