#!/bin/sh
# Local-player benchmarks, each figure beside its baseline measured in the same run.
#   bench/player/run.sh [build-dir]     BENCH_PLAY_SECONDS (default 60) sets the real-time CPU run
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-${BUILD:-$ROOT/build}}" && pwd)
exec python3 "$ROOT/bench/player/player_bench.py" "$BUILD"
