#!/bin/bash
# Scores harmex with the networks in net/ on the development mixtures of the corpus that
# make train built (make evaluate) and compares praat on the same mixtures. Writes into
# BUILD_DIR/evaluation-CHANNELS/: evaluation.md (the tables), header.txt (the commit measured),
# per-mixture.csv and work/ (each mixture's harmex results); prints the header and the tables.
# docs/evaluation.md is edited by hand from them.
# SUITE picks the mixtures: dev (the default: dev, dev-clean, dev-reverb, praat searching 57 to
# 400 Hz), high (dev-high, dev-high-clean) or low (dev-low, dev-low-clean), the last two with
# praat searching 50 to 800 Hz and written into BUILD_DIR/evaluation-SUITE-CHANNELS/.
# HARMEX_OPTIONS, when set, is put before harmex's arguments (e.g. "--fmin 50 --fmax 800").
# Usage: evaluate.sh BUILD_DIR [CORPUS_DIR] [JOBS] [CHANNELS] [SUITE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
corpus=${2:-$root/corpus}
jobs=${3:-$(nproc)}
nChan=${4:-128}
suite=${5:-dev}
case "$suite" in
  dev) out=$build/evaluation-$nChan sets=() ;;
  high | low)
    out=$build/evaluation-$suite-$nChan
    sets=(--sets "dev-$suite,dev-$suite-clean" --praat-floor 50 --praat-ceiling 800)
    ;;
  *) echo "evaluate: unknown suite '$suite' (dev, high or low)" >&2; exit 1 ;;
esac
options=()
[ -n "${HARMEX_OPTIONS:-}" ] && options=(--harmex-options "$HARMEX_OPTIONS")
list=dev
[ "$suite" = dev ] || list=dev-$suite
[ -s "$corpus/lists/$list.mix" ] || { echo "evaluate: no $list set in $corpus: run make train first" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
rm -rf "$out"
export=()
[ -x "$build/tools/export/harmex-export" ] && export=(--export "$build/tools/export/harmex-export")
"$build/tools/train/hx-evaluate" "$corpus" "$build/src/harmex" "$out" --nets "$root/net" \
  --channels "$nChan" --threads "$jobs" --praat "$root/tools/corpus/pitch-track.praat" \
  "${export[@]}" "${sets[@]}" "${options[@]}" >/dev/null
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$root" status --porcelain 2>/dev/null | grep -qv '^??' && echo " with uncommitted changes" || true)
echo "Measured on commit $commit$dirty, $(date -u '+%Y-%m-%d %H:%M UTC'), $nChan channels${HARMEX_OPTIONS:+, harmex $HARMEX_OPTIONS}." >"$out/header.txt"
echo "evaluate: tables in $out/evaluation.md"
cat "$out/header.txt" "$out/evaluation.md"
