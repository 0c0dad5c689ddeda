#!/usr/bin/env bash
# Starts or stops a Firebird 3 server on loopback for the database tests, without systemd.
#   firebird-server.sh start [ENV_FILE]   (as root) sets a fresh random SYSDBA password while the server
#                                         is stopped, starts /usr/sbin/firebird as user firebird on
#                                         127.0.0.1:3050 (the RemoteBindAddress and port of Debian's
#                                         firebird.conf; "-p" would make it listen on every address),
#                                         waits for the port and writes ENV_FILE (default
#                                         $STATE/env), which exports KESTROVA_FB_SERVER, KESTROVA_FB_USER
#                                         and KESTROVA_FB_PASSWORD. Prints the file's path.
#   firebird-server.sh stop               stops the server this script started (by its recorded pid).
#   firebird-server.sh crash [SECONDS]    kills that server with SIGKILL, as a power cut or a crash would,
#                                         and starts it again after SECONDS (default 2) with the same
#                                         password, so that its clients can reconnect.
# KESTROVA_FB_PORT=N (default 3050) runs a second server beside the system's on another loopback port:
# it gets a private Firebird root under its state folder (default /tmp/kestrova-fb-server-N) with that
# port, its own security database and its own lock folder, so it shares nothing with a server on 3050.
set -euo pipefail

PORT=${KESTROVA_FB_PORT:-3050}
if ! [[ "$PORT" =~ ^[0-9]+$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  echo "firebird-server: KESTROVA_FB_PORT must be a port number" >&2
  exit 2
fi
if [ "$PORT" = 3050 ]; then
  STATE=${KESTROVA_FB_STATE:-/tmp/kestrova-fb-server}
  SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
  PRIVATE_ROOT=
else
  STATE=${KESTROVA_FB_STATE:-/tmp/kestrova-fb-server-$PORT}
  PRIVATE_ROOT=$STATE/root
  SECURITY_DB=$PRIVATE_ROOT/security3.fdb
fi
SYSTEM_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
SERVER_BIN=/usr/sbin/firebird
pidfile=$STATE/pid

# The engine's environment: the system's root and lock folder, or the private ones.
engine_env() {
  if [ -n "$PRIVATE_ROOT" ]; then
    echo "FIREBIRD=$PRIVATE_ROOT FIREBIRD_LOCK=$STATE/lock"
  fi
}

# A root that is the system's but for the port, the security database and the lock folder.
make_private_root() {
  [ -n "$PRIVATE_ROOT" ] || return 0
  # The server's user passes through the state folder to its root; the files kept there stay root's.
  chmod 711 "$STATE"
  install -d -m 0750 -o firebird -g firebird "$PRIVATE_ROOT" "$STATE/lock"
  local item
  for item in firebird.msg lib plugins UDF fbtrace.conf plugins.conf; do
    ln -sfn "$SYSTEM_ROOT/$item" "$PRIVATE_ROOT/$item"
  done
  # The character-set module finds its configuration next to its real path: copies, not links.
  rm -rf "$PRIVATE_ROOT/intl"
  install -d -m 0755 "$PRIVATE_ROOT/intl"
  cp "$SYSTEM_ROOT/intl/libfbintl.so" "$(readlink -f "$SYSTEM_ROOT/intl/fbintl.conf")" "$PRIVATE_ROOT/intl/"
  { cat /etc/firebird/3.0/firebird.conf
    echo "RemoteServicePort = $PORT"
    echo "RemoteBindAddress = 127.0.0.1"
    echo "SecurityDatabase = $SECURITY_DB"; } >"$PRIVATE_ROOT/firebird.conf"
  sed "s|^security.db = .*|security.db = $SECURITY_DB|" /etc/firebird/3.0/databases.conf >"$PRIVATE_ROOT/databases.conf"
  [ -f "$SECURITY_DB" ] || install -m 0660 -o firebird -g firebird /var/lib/firebird/3.0/system/security3.fdb "$SECURITY_DB"
}

die() { echo "firebird-server: $*" >&2; exit 1; }

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

write_env() {
  local file=$1 password=$2
  ( umask 077
    { echo "export KESTROVA_FB_SERVER=127.0.0.1/$PORT"
      echo "export KESTROVA_FB_USER=SYSDBA"
      echo "export KESTROVA_FB_PASSWORD=$password"; } >"$file" )
  chmod 600 "$file"
}

start() {
  local envfile=${1:-$STATE/env}
  [ "$(id -u)" -eq 0 ] || die "start needs root (the server runs as user firebird)"
  [ -x "$SERVER_BIN" ] || die "$SERVER_BIN is missing: run scripts/install-deps.sh"
  id firebird >/dev/null 2>&1 || die "user firebird is missing: run scripts/install-deps.sh"
  mkdir -p "$STATE"; chmod 700 "$STATE"

  if running; then
    [ -f "$STATE/password" ] || die "a server started earlier is running but its password is lost; run stop first"
    write_env "$envfile" "$(cat "$STATE/password")"
    echo "$envfile"
    return 0
  fi
  port_open && die "port $PORT is already in use by another program"

  make_private_root
  # The password can only be set while no server holds the security database.
  local password
  password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
  # shellcheck disable=SC2046 # engine_env is a list of NAME=VALUE words
  echo "CREATE OR ALTER USER SYSDBA PASSWORD '$password';" |
    env -u FIREBIRD -u FIREBIRD_LOCK -u ISC_PASSWORD $(engine_env) ISC_USER=SYSDBA isql-fb -q "$SECURITY_DB" ||
    die "could not set the SYSDBA password in $SECURITY_DB"
  chown firebird:firebird "$SECURITY_DB"
  [ -z "$PRIVATE_ROOT" ] || chown -R firebird:firebird "$STATE/lock"
  ( umask 077; echo "$password" >"$STATE/password" )

  # The lock folder is shared with embedded users. The step above ran the engine as root and may have
  # created the folder and its shared files (on a fresh machine /tmp/firebird does not exist yet):
  # hand them to the server's user, root keeps access anyway.
  install -d -m 0770 -o firebird -g firebird /tmp/firebird
  chown -R firebird:firebird /tmp/firebird

  launch
  write_env "$envfile" "$password"
  echo "$envfile"
}

# Runs the server as user firebird and waits for its port.
launch() {
  # shellcheck disable=SC2046 # engine_env is a list of NAME=VALUE words
  env -u FIREBIRD -u FIREBIRD_LOCK $(engine_env) setpriv --reuid=firebird --regid=firebird --init-groups \
    "$SERVER_BIN" >>"$STATE/server.log" 2>&1 </dev/null &
  echo $! >"$pidfile"

  for _ in $(seq 1 100); do
    port_open && break
    running || die "the server ended at start; see $STATE/server.log"
    sleep 0.1
  done
  port_open || { stop; die "the server did not open port $PORT within 10 s"; }
  if ss -ltnH "sport = :$PORT" | awk '{print $4}' | grep -qv '^127\.0\.0\.1:'; then
    stop
    die "the server listens on more than loopback; check RemoteBindAddress in /etc/firebird/3.0/firebird.conf"
  fi
}

crash() {
  local pause=${1:-2}
  running || die "no server started by this script is running"
  kill -KILL "$(cat "$pidfile")"
  for _ in $(seq 1 50); do
    port_open || break
    sleep 0.1
  done
  sleep "$pause"
  launch
  echo "firebird-server: killed and started again"
}

stop() {
  if ! running; then
    rm -f "$pidfile"
    echo "firebird-server: not running"
    return 0
  fi
  local pid
  pid=$(cat "$pidfile")
  kill -TERM "$pid"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  rm -f "$pidfile"
  echo "firebird-server: stopped"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  crash) shift; crash "$@" ;;
  *) echo "usage: $0 start [ENV_FILE] | stop | crash [SECONDS]" >&2; exit 2 ;;
esac
