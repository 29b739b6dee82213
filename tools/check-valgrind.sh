#!/bin/bash
# tools/check-valgrind.sh BUILD_DIR: valgrind's memcheck on one short run of each program (the
# first 0.5 s of the bundled example): harmex 64 with the shipped networks, iterative,
# harmex-f0 64 and harmex-export picture. Fails on any memory error or leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/harmex-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$root/net" net
head -n 8000 "$root/examples/mixture.txt" >short.txt
# Two analysis threads, so that the threaded stages are checked too.
export HARMEX_THREADS=2
memcheck() {
  local name=$1
  shift
  local start=$SECONDS
  if ! valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --log-file="$work/$name.valgrind" "$@" >"$work/$name.out" 2>&1; then
    echo "check-valgrind: $name: errors or leaks (or the run failed):" >&2
    cat "$work/$name.out" "$work/$name.valgrind" >&2
    exit 1
  fi
  echo "check-valgrind: $name clean ($((SECONDS - start)) s)"
}
memcheck "harmex 64" "$build/src/harmex" 64 short.txt short
memcheck "iterative 64" "$build/src/iterative" 64 short.txt corr envcorr
memcheck "harmex-f0 64" "$build/src/harmex-f0" -c 64 --masks -o f0.csv short.txt
memcheck "harmex-export picture" "$build/tools/export/harmex-export" picture -i short.txt \
  -o short.png short
