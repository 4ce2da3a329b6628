#!/usr/bin/env bash
# Recommendation benchmarks: builds in the real program with a 50,000-track database against the
# rate-limited fake beside the floor its pacing imposes, then the Recommended page's first paint
# with 500 runs beside one run (Chromium, the program's interface build).
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/recommendations/program.mjs
node bench/recommendations/browse-page.mjs
