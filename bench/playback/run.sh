#!/usr/bin/env bash
# Playback benchmarks: an album of about 300 MB kept offline by the real program beside curl of the
# same files, the history step at 20,000 rows beside a plain add (Chromium, real IndexedDB), and
# the player page beside the album page (Chromium, the program's interface build).
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/playback/offline.mjs
node bench/playback/history.mjs
node bench/playback/pages.mjs
