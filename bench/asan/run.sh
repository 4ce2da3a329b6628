#!/bin/sh
# AddressSanitizer/LeakSanitizer soak of the SMB side: parallel proxy reads on two libraries plus
# share scans, connectivity checks and re-registrations against a real smbd, for a minute.
#   bench/asan/run.sh [seconds]     (as root; builds build-asan with -DVELMAR_ASAN=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_TO_RUN=${1:-60}
if [ -z "${VELMAR_ASAN_IN_NS:-}" ]; then
  cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DVELMAR_ASAN=ON > /dev/null
  ninja -C "$ROOT/build-asan" bench_smb_soak
  exec unshare -n env VELMAR_ASAN_IN_NS=1 sh "$0" "$SECONDS_TO_RUN"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.78.0.1/24 dev v0
ip link set v0 up
ip link set v1 up

WORK=$(mktemp -d /tmp/velmar-asan-XXXXXX)
chmod 755 "$WORK"
SMBD=""
cleanup() {
  # smbd leads a process group of its own (no --no-process-group): its end takes only its
  # children with it, not this script and its callers.
  [ -n "$SMBD" ] && { kill "$SMBD" 2>/dev/null; wait "$SMBD" 2>/dev/null; } || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
PORT=44711
. "$ROOT/bench/lib/smbd.sh"
smbd_folders "$WORK"
mkdir -p "$WORK/user"
{ smbd_global "$WORK" "$PORT"; cat <<CONF
[priv]
path = $WORK/user
valid users = velmarsmb
read only = yes
CONF
} > "$WORK/smb.conf"
id velmarsmb > /dev/null 2>&1 || useradd -M -N -s /usr/sbin/nologin velmarsmb
printf 'soak-Pa55\nsoak-Pa55\n' | smbpasswd -c "$WORK/smb.conf" -a -s velmarsmb > /dev/null
head -c $((20 * 1024 * 1024)) /dev/urandom > "$WORK/files/big.bin"
cp "$WORK/files/big.bin" "$WORK/user/big.bin"
for a in 1 2 3 4 5; do for b in 1 2 3 4; do mkdir -p "$WORK/files/A$a/B$b"; touch "$WORK/files/A$a/B$b/t.flac"; done; done
chmod -R a+rX "$WORK/files" "$WORK/user"

export HOME="$WORK/home"
smbd --foreground --debug-stdout -s "$WORK/smb.conf" > "$WORK/smbd.out" 2>&1 &
SMBD=$!
wait_for_port "$PORT" "$SMBD" || { cat "$WORK/smbd.out"; echo "smbd did not open port $PORT"; exit 1; }

# Leaks inside the SMB library's own start-up state are not ours to fix.
printf 'leak:libsmbclient.so\nleak:libsamba\nleak:libtalloc\nleak:libgnutls\nleak:libsmbconf\nleak:libndr\nleak:libgensec\nleak:libcli\nleak:libsmb\n' \
  > "$WORK/lsan.supp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$WORK/lsan.supp:print_suppressions=0"
status=0
SMB_PROXY_PORT=41411 "$ROOT/build-asan/bench/bench_smb_soak" "$PORT" "$SECONDS_TO_RUN" 2> "$WORK/stderr.txt" || status=$?
if grep -q 'Sanitizer' "$WORK/stderr.txt"; then
  cat "$WORK/stderr.txt"
  echo "ASan soak: sanitizer reports found"
  exit 1
fi
[ "$status" = 0 ] || { cat "$WORK/stderr.txt"; echo "ASan soak: exit status $status"; exit 1; }
echo "ASan soak: no sanitizer report"
