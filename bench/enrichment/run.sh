#!/usr/bin/env bash
# Enrichment benchmarks: match application beside its database write (Vitest, in memory), then
# 100 albums enriched by the real program against the rate-limited fake beside the floor its waits
# impose.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vitest run --config bench/enrichment/vitest.config.ts --reporter=dot
node bench/enrichment/program.mjs
