#!/usr/bin/env bash
# Runs every benchmark; each prints its figures beside its baseline. The benchmark programs in
# build/bench need a server and arguments: bench/smb/run.sh and bench/asan/run.sh run them.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
run() {
  echo "=== $*"
  "$@" || { echo "=== $* FAILED"; failed+=("$*"); }
}
for s in bench/*/run.sh; do
  [ -x "$s" ] && run "$s"
done
for s in bench/*/run.mjs; do
  [ -f "$s" ] && run node "$s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED benchmarks: ${failed[*]}"
  exit 1
fi
echo "all benchmarks ran"
