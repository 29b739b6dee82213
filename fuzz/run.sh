#!/bin/bash
# fuzz/run.sh BUILD_DIR SECONDS: replays every regression input of each fuzz target, then
# fuzzes each target for SECONDS from its seed corpus (new inputs go to a scratch corpus in
# BUILD_DIR, not into the repository). Fails on the first finding; the reproducer is left in
# BUILD_DIR/fuzz-findings. FUZZ_SEED (default 1) fixes the mutation sequence, so that a run
# of CI explores the same inputs on every machine of one speed; FUZZ_SEED=0 draws a new one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}
bin=$build/fuzz
findings=$build/fuzz-findings
mkdir -p "$findings"
for corpus in "$here"/corpus/*/; do
  target=$(basename "$corpus")
  [ -x "$bin/$target" ] || { echo "fuzz: $target not built" >&2; exit 1; }
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "fuzz: $target: ${#regressions[@]} regression inputs"
    "$bin/$target" -close_fd_mask=3 -rss_limit_mb=2048 -timeout=20 "${regressions[@]}" \
      >"$findings/$target.replay.log" 2>&1 || { cat "$findings/$target.replay.log" >&2; exit 1; }
  fi
  scratch=$build/fuzz-corpus/$target
  mkdir -p "$scratch"
  echo "fuzz: $target for ${seconds} s"
  "$bin/$target" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -close_fd_mask=3 -rss_limit_mb=2048 -timeout=20 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$scratch" "$corpus" >"$findings/$target.log" 2>&1 || {
    tail -n 60 "$findings/$target.log" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$findings/$target.log" || true
done
