#!/bin/sh
# SMB and local-scan benchmarks, each figure beside its baseline measured in the same run.
#   bench/smb/run.sh [build-dir]      (as root: it makes a private network namespace and runs smbd)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
if [ -z "${VELMAR_BENCH_IN_NS:-}" ]; then
  exec unshare -n env VELMAR_BENCH_IN_NS=1 sh "$0" "$BUILD"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.78.0.1/24 dev v0
ip link set v0 up
ip link set v1 up

WORK=$(mktemp -d /tmp/velmar-bench-XXXXXX)
chmod 755 "$WORK"
SMBD=""
HARNESS=""
WORKER_LOOKS=""
cleanup() {
  [ -n "$HARNESS" ] && kill "$HARNESS" 2>/dev/null || true
  [ -n "$WORKER_LOOKS" ] && kill "$WORKER_LOOKS" 2>/dev/null || true
  # smbd leads a process group of its own (no --no-process-group): its end takes only its
  # children with it, not this script and its callers.
  [ -n "$SMBD" ] && { kill "$SMBD" 2>/dev/null; wait "$SMBD" 2>/dev/null; } || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

PORT=44611
PROXY=41311
PROXY_WORKER_LOOKS=41312
. "$ROOT/bench/lib/smbd.sh"
smbd_folders "$WORK"
mkdir -p "$WORK/tree" "$WORK/local"
{ smbd_global "$WORK" "$PORT"; cat <<CONF
[tree]
path = $WORK/tree
guest ok = yes
read only = yes
CONF
} > "$WORK/smb.conf"

echo "generating fixtures..."
python3 - "$WORK" <<'PY'
import os, sys
w = sys.argv[1]
for base in ("tree", "local"):
    for a in range(100):
        for b in range(25):
            d = os.path.join(w, base, f"Artist {a:03d}", f"Album {b:02d}")
            os.makedirs(d, exist_ok=True)
            for t in range(20):
                open(os.path.join(d, f"{t:02d} Track.flac" if t % 2 else f"{t:02d} Track.mp3"), "w").close()
PY
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$WORK/files/big.bin"
for i in 1 2 3 4; do head -c $((256 * 1024 * 1024)) /dev/urandom > "$WORK/files/p$i.bin"; done
chmod -R a+rX "$WORK/files" "$WORK/tree"
sync

export HOME="$WORK/home"
smbd --foreground --debug-stdout -s "$WORK/smb.conf" > "$WORK/smbd.out" 2>&1 &
SMBD=$!
wait_for_port "$PORT" "$SMBD" || { cat "$WORK/smbd.out"; echo "smbd did not open port $PORT"; exit 1; }

now() { date +%s.%N; }
# best of three runs of a command, in seconds
best3() {
  best=""
  for _ in 1 2 3; do
    t0=$(now); sh -c "$1" > /dev/null 2>&1; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

H="$BUILD/velmar-harness"
# Other work on the machine moves every figure: note it.
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== share scan: 50,000 files in 2,500 folders =="
python3 "$ROOT/bench/smb/share_scan.py" "$H" "$PORT" tree

echo
echo "== local scan: 50,000 files in 2,500 folders =="
printf '  scan_filesystem                       %s s\n' \
  "$(best3 "$H call scan_filesystem '{\"rootPath\":\"$WORK/local\",\"onEvent\":\"__CHANNEL__:1\"}'")"
printf '  baseline find                         %s s\n' "$(best3 "find $WORK/local")"

echo
echo "== proxy throughput =="
# A harness serving the proxy on port $1, its input on descriptor $2, its output in $WORK/$3.out;
# further arguments are its environment. Returns once both commands are answered and the proxy
# listens: only then are the figures the proxy's own.
start_proxy() {
  _port=$1 _fd=$2 _name=$3
  shift 3
  mkfifo "$WORK/$_name.in"
  env SMB_PROXY_PORT="$_port" "$@" "$H" serve < "$WORK/$_name.in" > "$WORK/$_name.out" 2>&1 &
  STARTED=$!
  eval "exec $_fd> \"\$WORK/\$_name.in\""
  echo '{"cmd":"start_smb_proxy","id":1}' >&"$_fd"
  echo "{\"cmd\":\"register_smb_credentials\",\"args\":{\"libraryId\":\"B\",\"host\":\"127.0.0.1\",\"port\":$PORT,\"share\":\"files\",\"username\":\"\",\"password\":\"\"},\"id\":2}" >&"$_fd"
  for _ in $(seq 300); do grep -q '"id":2' "$WORK/$_name.out" && break; sleep 0.1; done
  grep -q '"id":2' "$WORK/$_name.out" || { cat "$WORK/$_name.out"; echo "the harness did not answer"; exit 1; }
  wait_for_port "$_port" "$STARTED" || { cat "$WORK/$_name.out"; echo "the proxy did not open port $_port"; exit 1; }
}
start_proxy "$PROXY" 3 harness
HARNESS=$STARTED
mbps() { echo "$1 / $2 / 1000000" | bc -l | xargs printf '%.0f'; }
one=$(best3 "curl -sf -o /dev/null http://127.0.0.1:$PROXY/smb/B/big.bin")
base=$(best3 "smbclient //127.0.0.1/files -p $PORT -N -c 'get big.bin /dev/null'")
echo "  one 1 GiB file, proxy                 $(mbps 1073741824 "$one") MB/s"
echo "  baseline smbclient get                $(mbps 1073741824 "$base") MB/s"
four=$(best3 "for i in 1 2 3 4; do curl -sf -o /dev/null http://127.0.0.1:$PROXY/smb/B/p\$i.bin & done; wait")
fourb=$(best3 "for i in 1 2 3 4; do smbclient //127.0.0.1/files -p $PORT -N -c \"get p\$i.bin /dev/null\" & done; wait")
echo "  four 256 MiB files in parallel, proxy $(mbps 1073741824 "$four") MB/s in total"
echo "  baseline four smbclient get           $(mbps 1073741824 "$fourb") MB/s in total"

echo
echo "== read sizes and 64 KiB latency =="
# The same proxy with the program's look thread switched off, as it is when that thread is busy.
start_proxy "$PROXY_WORKER_LOOKS" 4 worker-looks VELMAR_SMB_LOOKS_IN_WORKERS=1
WORKER_LOOKS=$STARTED
"$BUILD/bench/bench_smb_reads" 127.0.0.1 "$PORT" files big.bin "$PROXY" B "$PROXY_WORKER_LOOKS"
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
