# Shared by the SMB benchmarks: the folders and the [global] section of a private smbd on loopback,
# and a wait for a process's listening port.
#   . bench/lib/smbd.sh; smbd_folders WORK; smbd_global WORK PORT > WORK/smb.conf
smbd_folders() {
  mkdir -p "$1/priv" "$1/lock" "$1/state" "$1/cache" "$1/pid" "$1/ncalrpc" "$1/home" "$1/files"
}

smbd_global() {
  cat <<CONF
[global]
server role = standalone server
interfaces = lo
bind interfaces only = yes
smb ports = $2
disable netbios = yes
private dir = $1/priv
lock directory = $1/lock
state directory = $1/state
cache directory = $1/cache
pid directory = $1/pid
ncalrpc dir = $1/ncalrpc
log file = $1/log.%m
map to guest = Bad User
guest account = nobody
load printers = no
printcap name = /dev/null
disable spoolss = yes
server min protocol = SMB2_02
[files]
path = $1/files
guest ok = yes
read only = yes
CONF
}

# Waits until process $2 listens on port $1 (30 s at most); fails at once if the process ends.
wait_for_port() {
  _tries=0
  while [ "$_tries" -lt 300 ]; do
    ss -ltnpH "sport = :$1" | grep -q "pid=$2," && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
    _tries=$((_tries + 1))
  done
  return 1
}
