#!/usr/bin/env bash
# Runs every suite, keeps going after a failure, and ends non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
failed=()

run() {
  local name=$1; shift
  echo "=== $name: $*"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

run native bash -c "cd $BUILD && ctest --output-on-failure -j $JOBS"
run web npx vitest run
[ -d tests/build ] && run build env BUILD="$BUILD" node tests/shared/file-runner.mjs tests/build/*.test.mjs
[ -f tests/pages/run.mjs ] && run pages node tests/pages/run.mjs
[ -f tests/e2e/run.mjs ] && run e2e node tests/e2e/run.mjs

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
