#!/usr/bin/env bash
# Starts or stops a throw-away MariaDB server on loopback that plays the maker's update database in the
# tests, without systemd. Works as root (CI) and as a normal user.
#   mariadb-test.sh start [ENV_FILE]   makes a fresh data folder under the state folder, a CA and a
#                                      server certificate for 127.0.0.1 (so TLS can be verified), starts
#                                      mariadbd on 127.0.0.1:PORT, creates the update database from
#                                      tests/data/atualizacao/esquema.sql and a user with a random
#                                      password that may also create and drop the databases named
#                                      kestrova_* (each test makes its own), writes ENV_FILE (default
#                                      $STATE/env) and prints its path. The file exports
#                                      KESTROVA_MYSQL_HOST, _PORT, _USER, _PASSWORD, _DATABASE and _CA.
#   mariadb-test.sh stop               stops the server this script started (by its recorded pid) and
#                                      removes its state folder.
# KESTROVA_MYSQL_PORT=N (default 3307) and KESTROVA_MYSQL_STATE=DIR (default /tmp/kestrova-mariadb-N)
# let several servers run side by side.
set -euo pipefail

PORT=${KESTROVA_MYSQL_PORT:-3307}
if ! [[ "$PORT" =~ ^[0-9]+$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  echo "mariadb-test: KESTROVA_MYSQL_PORT must be a port number" >&2
  exit 2
fi
STATE=${KESTROVA_MYSQL_STATE:-/tmp/kestrova-mariadb-$PORT}
root=$(cd "$(dirname "$0")/.." && pwd)
SCHEMA=$root/tests/data/atualizacao/esquema.sql
DATABASE=kestrova_atualizacao
USER_NAME=kestrova_teste
pidfile=$STATE/pid
datadir=$STATE/data
socket=$STATE/mariadb.sock

die() { echo "mariadb-test: $*" >&2; exit 1; }

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

random_password() { head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

# mariadbd refuses to run as root unless told so; a normal user runs it as itself.
user_option() {
  if [ "$(id -u)" -eq 0 ]; then echo "--user=root"; else echo "--user=$(id -un)"; fi
}

write_env() {
  local file=$1
  ( umask 077
    { echo "export KESTROVA_MYSQL_HOST=127.0.0.1"
      echo "export KESTROVA_MYSQL_PORT=$PORT"
      echo "export KESTROVA_MYSQL_USER=$USER_NAME"
      echo "export KESTROVA_MYSQL_PASSWORD=$(cat "$STATE/password")"
      echo "export KESTROVA_MYSQL_DATABASE=$DATABASE"
      echo "export KESTROVA_MYSQL_CA=$STATE/tls/ca.pem"; } >"$file" )
  chmod 600 "$file"
}

# A CA of its own and a server certificate for 127.0.0.1 and localhost signed by it.
make_certificates() {
  local tls=$STATE/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=kestrova teste CA" \
    -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server-key.pem" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -CAcreateserial \
    -days 30 -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
}

start() {
  local envfile=${1:-$STATE/env}
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || die "mariadbd is missing: run scripts/install-deps.sh"
  local server
  server=$(command -v mariadbd || echo /usr/sbin/mariadbd)

  if running; then
    write_env "$envfile"
    echo "$envfile"
    return 0
  fi
  port_open && die "port $PORT is already in use by another program"

  rm -rf "$STATE"
  mkdir -p "$STATE"
  chmod 700 "$STATE"
  make_certificates
  random_password >"$STATE/password"
  random_password >"$STATE/root-password"
  chmod 600 "$STATE/password" "$STATE/root-password"

  mariadb-install-db --no-defaults --datadir="$datadir" "$(user_option)" \
    --auth-root-authentication-method=normal --skip-test-db >"$STATE/install.log" 2>&1 ||
    die "mariadb-install-db failed; see $STATE/install.log"

  "$server" --no-defaults --datadir="$datadir" "$(user_option)" --bind-address=127.0.0.1 --port="$PORT" \
    --socket="$socket" --pid-file="$STATE/mariadbd.pid" --skip-log-bin --skip-name-resolve \
    --ssl-ca="$STATE/tls/ca.pem" --ssl-cert="$STATE/tls/server.pem" --ssl-key="$STATE/tls/server-key.pem" \
    --innodb-flush-log-at-trx-commit=2 --log-error="$STATE/server.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"

  for _ in $(seq 1 150); do
    [ -S "$socket" ] && mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1 && break
    running || die "the server ended at start; see $STATE/server.log"
    sleep 0.1
  done
  mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1 ||
    { stop; die "the server did not answer within 15 s; see $STATE/server.log"; }

  local password root_password
  password=$(cat "$STATE/password")
  root_password=$(cat "$STATE/root-password")
  {
    echo "CREATE DATABASE $DATABASE CHARACTER SET utf8mb4;"
    for host in 127.0.0.1 localhost; do
      echo "CREATE USER '$USER_NAME'@'$host' IDENTIFIED BY '$password';"
      echo "GRANT ALL PRIVILEGES ON \`kestrova\\_%\`.* TO '$USER_NAME'@'$host';"
    done
    echo "ALTER USER 'root'@'localhost' IDENTIFIED BY '$root_password';"
    echo "FLUSH PRIVILEGES;"
  } | mariadb --no-defaults --socket="$socket" -uroot || { stop; die "could not create the database and its user"; }
  mariadb --no-defaults --host=127.0.0.1 --port="$PORT" --user="$USER_NAME" --password="$password" \
    "$DATABASE" <"$SCHEMA" || { stop; die "could not create the tables of $SCHEMA"; }

  write_env "$envfile"
  echo "$envfile"
}

stop() {
  if ! running; then
    rm -f "$pidfile"
    echo "mariadb-test: not running"
    return 0
  fi
  local pid
  pid=$(cat "$pidfile")
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  rm -rf "$STATE"
  echo "mariadb-test: stopped"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  *) echo "usage: $0 start [ENV_FILE] | stop" >&2; exit 2 ;;
esac
