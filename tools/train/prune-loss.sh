#!/bin/bash
# How many reference-voiced frames above 300 Hz the final pruning of the estimation loses, per
# speaker, over the mixtures of the given sets (hx-prune-loss on each; measured only, harmex
# is not changed). Prints a markdown table.
# Usage: prune-loss.sh BUILD_DIR CORPUS NCHAN JOBS NET_DIR SET...
set -euo pipefail
tool=$(cd "$1" && pwd)/tools/train/hx-prune-loss
corpus=$(cd "$2" && pwd)
nChan=$3
jobs=$4
nets=$(cd "$5" && pwd)
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for set in "$@"; do
  awk -v set="$set" '{ print set, $1, $3, $5 }' "$corpus/lists/$set.mix"
done >"$work/rows"
cd "$work"
awk '{ print $1 "/" $2 }' rows |
  HARMEX_NET_DIR=$nets xargs -P "$jobs" -I{} sh -c \
    'out=$(echo "$3" | tr / _).loss; "$0" "$1" "$2/mix/$3" "$out" >/dev/null 2>&1 || echo "$3" >>failed' \
    "$tool" "$nChan" "$corpus" {}
if [ -s failed ]; then
  echo "prune-loss: hx-prune-loss failed on $(wc -l <failed) mixtures, first $(head -1 failed)" >&2
  exit 1
fi
while read -r set id speaker noise; do
  condition=noisy
  [ "$noise" = clean ] && condition=clean
  echo "$speaker $condition $(cat "${set}_$id.loss")"
done <rows >table
echo "| speaker | speech | voiced frames above 300 Hz | found before the pruning | found after it | lost % of the found | contours pruned |"
echo "|---|---|---|---|---|---|---|"
awk '
  { key = $1 " | " $2; high[key] += $3; before[key] += $4; after[key] += $5; pruned[key] += $6 }
  END {
    for (k in high) if (high[k] > 0)
      printf "| %s | %d | %d | %d | %.1f | %d |\n", k, high[k], before[k], after[k],
             (before[k] > 0 ? 100 * (before[k] - after[k]) / before[k] : 0), pruned[k]
  }' table | sort
