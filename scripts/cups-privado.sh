#!/usr/bin/env bash
# A private CUPS server on loopback for the printing tests, without systemd and without touching the
# machine's own CUPS: its configuration, spool, cache, state and logs live in one temporary folder.
#   cups-privado.sh start ENV_FILE [--padrao QUEUE | --sem-padrao] [QUEUE...]
#       starts cupsd on 127.0.0.1 on a free port, and one fake network printer per queue
#       (tests/peers/impressora_falsa.py) that saves each job's bytes; creates the queues as raw queues
#       on socket://127.0.0.1:PORT (a file: device would write nothing), the first one (or --padrao)
#       as the default. Queues default to KESTROVA_A KESTROVA_B. Writes ENV_FILE, which exports
#       CUPS_SERVER, CUPS_PRIVADO_DIR, CUPS_PRIVADO_TRABALHOS (jobs land in $CUPS_PRIVADO_TRABALHOS/QUEUE/
#       NNNN.job), CUPS_PRIVADO_FILAS, CUPS_PRIVADO_PADRAO and the two process ids.
#   cups-privado.sh stop ENV_FILE
#       stops both processes (SIGTERM, SIGKILL after 5 s), removes the folder and ENV_FILE.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FAKE_PRINTER=$HERE/../tests/peers/impressora_falsa.py
PYTHON=/usr/bin/python3
CUPSD=/usr/sbin/cupsd
LPADMIN=/usr/sbin/lpadmin
LPSTAT=/usr/bin/lpstat

die() { echo "cups-privado: $*" >&2; exit 1; }

# A zombie (a child of a parent that does not reap) counts as gone.
alive() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) && [ -n "$s" ] && [ "${s:0:1}" != Z ]; }

stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

free_port() {
  "$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

write_config() {
  local dir=$1 port=$2
  cat >"$dir/conf/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
# A printer that fails drops the job instead of stopping the queue for the next test.
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Location /admin>
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow 127.0.0.1
  </Limit>
</Policy>
CONF
  {
    echo "ServerRoot $dir/conf"
    echo "RequestRoot $dir/spool"
    echo "TempDir $dir/spool/tmp"
    echo "CacheDir $dir/cache"
    echo "StateDir $dir/state"
    echo "AccessLog $dir/log/access_log"
    echo "ErrorLog $dir/log/error_log"
    echo "PageLog $dir/log/page_log"
    echo "ServerBin /usr/lib/cups"
    echo "DataDir /usr/share/cups"
    # As root cupsd runs the backends as lp (its default); as anyone else everything runs as that user.
    if [ "$(id -u)" -ne 0 ]; then
      echo "User $(id -un)"
      echo "Group $(id -gn)"
      echo "SystemGroup $(id -gn)"
    fi
  } >"$dir/conf/cups-files.conf"
}

start() {
  local envfile=$1; shift
  local default="" no_default=0 queues=()
  while [ $# -gt 0 ]; do
    case $1 in
      --padrao) default=$2; shift 2 ;;
      --sem-padrao) no_default=1; shift ;;
      *) queues+=("$1"); shift ;;
    esac
  done
  [ ${#queues[@]} -gt 0 ] || queues=(KESTROVA_A KESTROVA_B)
  [ $no_default -eq 1 ] && default="" || default=${default:-${queues[0]}}
  [ -x "$CUPSD" ] || die "$CUPSD not found (package cups-daemon)"

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/cups-privado-XXXXXX")
  # The backends run as lp under a root cupsd and must reach the spooled files.
  chmod 0755 "$dir"
  mkdir -p "$dir"/{conf,spool/tmp,cache,state,log,trabalhos}

  "$PYTHON" "$FAKE_PRINTER" "$dir/trabalhos" "${queues[@]}" </dev/null >"$dir/log/impressora.log" 2>&1 &
  local printer_pid=$!
  local i
  for i in $(seq 50); do [ -f "$dir/trabalhos/portas" ] && break; sleep 0.1; done
  [ -f "$dir/trabalhos/portas" ] || { stop_pid $printer_pid; die "fake printer did not start: $(cat "$dir/log/impressora.log")"; }

  # The free port may be taken between the probe and cupsd's bind: try a few.
  local port cupsd_pid="" attempt
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    write_config "$dir" "$port"
    "$CUPSD" -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
    for i in $(seq 100); do
      alive $cupsd_pid || break
      "$LPSTAT" -h "127.0.0.1:$port" -r >/dev/null 2>&1 && break
      sleep 0.05
    done
    "$LPSTAT" -h "127.0.0.1:$port" -r >/dev/null 2>&1 && break
    stop_pid $cupsd_pid
    cupsd_pid=""
  done
  if [ -z "$cupsd_pid" ]; then
    stop_pid $printer_pid
    die "cupsd did not start: $(cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | tail -5)"
  fi

  local queue lport
  while read -r queue lport; do
    "$LPADMIN" -h "127.0.0.1:$port" -p "$queue" -v "socket://127.0.0.1:$lport" -E \
      || { stop_pid $cupsd_pid; stop_pid $printer_pid; die "lpadmin failed for $queue"; }
  done <"$dir/trabalhos/portas"
  if [ -n "$default" ]; then
    "$LPADMIN" -h "127.0.0.1:$port" -d "$default" \
      || { stop_pid $cupsd_pid; stop_pid $printer_pid; die "lpadmin -d $default failed"; }
  fi

  ( umask 077
    cat >"$envfile" <<ENV
export CUPS_SERVER=127.0.0.1:$port
export CUPS_PRIVADO_DIR=$dir
export CUPS_PRIVADO_TRABALHOS=$dir/trabalhos
export CUPS_PRIVADO_FILAS="${queues[*]}"
export CUPS_PRIVADO_PADRAO="$default"
export CUPS_PRIVADO_PID=$cupsd_pid
export CUPS_PRIVADO_IMPRESSORA_PID=$printer_pid
ENV
  )
}

stop() {
  local envfile=$1
  [ -f "$envfile" ] || die "$envfile not found"
  # shellcheck disable=SC1090
  . "$envfile"
  stop_pid "${CUPS_PRIVADO_PID:-}"
  stop_pid "${CUPS_PRIVADO_IMPRESSORA_PID:-}"
  case ${CUPS_PRIVADO_DIR:-} in
    */cups-privado-*) rm -rf "$CUPS_PRIVADO_DIR" ;;
  esac
  rm -f "$envfile"
}

case ${1:-} in
  start) [ $# -ge 2 ] || die "usage: $0 start ENV_FILE [--padrao QUEUE | --sem-padrao] [QUEUE...]"; shift; start "$@" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop ENV_FILE"; stop "$2" ;;
  *) die "usage: $0 start|stop ENV_FILE ..." ;;
esac
