#!/usr/bin/env bash
# Music database benchmarks on the in-memory IndexedDB of the unit tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec npx vitest run --config bench/db/vitest.config.ts --reporter=dot "$@"
