#!/bin/sh
# Network benchmarks (export server download, SSDP responder latency, SSDP search), each figure
# beside its baseline measured in the same run.
#   bench/network/run.sh [build-dir]      (as root: it makes a private network namespace)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-${BUILD:-$ROOT/build}}" && pwd)
if [ -z "${VELMAR_BENCH_IN_NS:-}" ]; then
  exec unshare -n env VELMAR_BENCH_IN_NS=1 sh "$0" "$BUILD"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip link set v0 address 02:00:00:00:00:01
ip link set v1 address 02:00:00:00:00:02
ip addr add 10.200.0.1/24 dev v0
ip link set v0 up
ip link set v1 up
ip route add default dev v0
ip route add 239.0.0.0/8 dev v0
exec python3 "$ROOT/bench/network/network_bench.py" "$BUILD"
