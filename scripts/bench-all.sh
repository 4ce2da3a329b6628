#!/usr/bin/env bash
# Runs every benchmark; each prints its figures beside its baseline.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
status=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
for s in bench/*/run.sh; do
  [ -x "$s" ] || continue
  echo "=== $s"
  "$s" || status=1
done
for s in bench/*/run.mjs; do
  [ -f "$s" ] || continue
  echo "=== $s"
  node "$s" || status=1
done
exit $status
