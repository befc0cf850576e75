# Shared by tests/peers/start and tests/peers/stop (sourced, not run).
# shellcheck shell=bash

PEERS_ALL=(dovecot courier postfix radicale xandikos keyring tls_front zorvelo ollama sync)
S=${PELINAR_PEERS_DIR:-/tmp/pelinar-peers}
PEERS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Where scripts/setup keeps what it builds or unpacks (Courier IMAP's tree among them).
PEERS_DEPS=${PELINAR_DEPS:-/opt/pelinar-deps}

say()  { printf 'peers: %s\n' "$*" >&2; }

now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }

# True when PID is gone or only a zombie waiting for its parent (PID 1 here reaps late).
gone() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  case ${stat%% *} in Z|X|x) return 0 ;; esac
  return 1
}

# True when PID runs a program whose command line contains WORD (guards against reused pids).
runs() {
  local cmd
  [ -r "/proc/$1/cmdline" ] || return 1
  cmd=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 1
  [[ $cmd == *"$2"* ]]
}

# wait_gone TIMEOUT_S PID...: true when every PID is gone within the time.
wait_gone() {
  local limit=$(( $(now_ms) + $1 * 1000 )) p left; shift
  while :; do
    left=
    for p in "$@"; do gone "$p" || left="$left $p"; done
    [ -z "$left" ] && return 0
    [ "$(now_ms)" -ge "$limit" ] && return 1
    sleep 0.05
  done
}

# wait_port HOST PORT TIMEOUT_S [PID]: true when HOST:PORT accepts a connection; false on
# timeout or as soon as PID (the server being waited for) has died.
wait_port() {
  local host=$1 port=$2 limit=$(( $(now_ms) + $3 * 1000 )) pid=${4:-}
  while :; do
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && return 0
    [ -n "$pid" ] && gone "$pid" && return 1
    [ "$(now_ms)" -ge "$limit" ] && return 1
    sleep 0.03
  done
}
