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
set -euo pipefail

STATE=${KESTROVA_FB_STATE:-/tmp/kestrova-fb-server}
PORT=3050
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
SERVER_BIN=/usr/sbin/firebird
pidfile=$STATE/pid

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

  # The password can only be set while no server holds the security database.
  local password
  password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
  echo "CREATE OR ALTER USER SYSDBA PASSWORD '$password';" |
    env -u FIREBIRD -u FIREBIRD_LOCK -u ISC_PASSWORD ISC_USER=SYSDBA isql-fb -q "$SECURITY_DB" ||
    die "could not set the SYSDBA password in $SECURITY_DB"
  chown firebird:firebird "$SECURITY_DB"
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
  env -u FIREBIRD -u FIREBIRD_LOCK setpriv --reuid=firebird --regid=firebird --init-groups \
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
