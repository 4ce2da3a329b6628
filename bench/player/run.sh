#!/bin/sh
# Local-player benchmarks, each figure beside its baseline measured in the same run: the player
# through velmar-harness, then the real program playing under Xvfb (bench/player/program.mjs).
#   bench/player/run.sh [build-dir]     BENCH_PLAY_SECONDS (default 60) sets the real-time CPU run
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-${BUILD:-$ROOT/build}}" && pwd)
python3 "$ROOT/bench/player/player_bench.py" "$BUILD"
cd "$ROOT" && VELMAR_BINARY="$BUILD/velmar" BENCH_PLAY_SECONDS="${BENCH_PLAY_SECONDS:-30}" node bench/player/program.mjs
