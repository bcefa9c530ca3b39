#!/usr/bin/env bash
# Starts and stops the PostgreSQL 15 and MariaDB 10.11 servers that the database package's
# real-server tests run their statements on, each in a data folder of its own under a temporary
# folder, listening on 127.0.0.1 at a free port.
#
#   servers.sh start <state file>   starts both and writes the state file the tests read
#   servers.sh stop <state file>    stops them by pid and removes the temporary folder
#
# The state file is shell assignments: HALVERN_PG_PORT, HALVERN_MARIADB_PORT, the pids and the
# folder. PostgreSQL refuses to run as root, so as root it runs as `nobody`.
set -euo pipefail

pg_bin=/usr/lib/postgresql/15/bin
mariadbd=/usr/sbin/mariadbd
install_db=/usr/bin/mariadb-install-db

fail() {
  echo "servers.sh: $*" >&2
  exit 1
}

# A TCP port nothing listens on now (a server that loses the race to another fails to start and is
# tried again on another port).
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 40000))
    hex=$(printf '%04X' "$port")
    if ! grep -qs ":$hex " /proc/net/tcp /proc/net/tcp6; then
      echo "$port"
      return
    fi
  done
}

# Waits up to 30 s for `check` to succeed while the process `pid` lives.
wait_for() {
  local pid=$1
  shift
  for _ in $(seq 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# PostgreSQL's programs run through this prefix: as root it takes `nobody`'s ids and execs the
# program, so that the pid started is the server's own.
as_server_user=()
if [ "$(id -u)" -eq 0 ]; then as_server_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi

listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -qs "0100007F:$hex 00000000:0000 0A" /proc/net/tcp
}

start_postgresql() {
  local data=$dir/postgresql
  mkdir -p "$data" "$dir/pg-socket"
  if [ "$(id -u)" -eq 0 ]; then chown nobody "$data" "$dir/pg-socket"; fi
  "${as_server_user[@]}" "$pg_bin/initdb" --no-sync --auth=trust --username=halvern --encoding=UTF8 --locale=C.UTF-8 \
    -D "$data" >"$dir/postgresql-init.log" 2>&1 || { cat "$dir/postgresql-init.log" >&2; fail "initdb failed"; }
  for _ in 1 2 3 4 5; do
    pg_port=$(free_port)
    "${as_server_user[@]}" "$pg_bin/postgres" -D "$data" -p "$pg_port" -k "$dir/pg-socket" -c listen_addresses=127.0.0.1 \
      -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=20 \
      >"$dir/postgresql.log" 2>&1 &
    pg_pid=$!
    if wait_for "$pg_pid" listening "$pg_port"; then return 0; fi
    kill "$pg_pid" 2>/dev/null || true
    wait "$pg_pid" 2>/dev/null || true
  done
  cat "$dir/postgresql.log" >&2
  fail "PostgreSQL didn't start"
}

start_mariadb() {
  local data=$dir/mariadb
  mkdir -p "$data"
  "$install_db" --no-defaults --datadir="$data" --auth-root-authentication-method=normal --skip-test-db \
    --user="$(id -un)" >"$dir/mariadb-init.log" 2>&1 || { cat "$dir/mariadb-init.log" >&2; fail "mariadb-install-db failed"; }
  for _ in 1 2 3 4 5; do
    mariadb_port=$(free_port)
    "$mariadbd" --no-defaults --user="$(id -un)" --datadir="$data" --socket="$dir/mariadb.sock" \
      --pid-file="$dir/mariadb.pid" --port="$mariadb_port" --bind-address=127.0.0.1 --skip-grant-tables \
      --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0 \
      --innodb-doublewrite=0 --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
      >"$dir/mariadb.log" 2>&1 &
    mariadb_pid=$!
    if wait_for "$mariadb_pid" listening "$mariadb_port"; then return 0; fi
    kill "$mariadb_pid" 2>/dev/null || true
    wait "$mariadb_pid" 2>/dev/null || true
  done
  cat "$dir/mariadb.log" >&2
  fail "MariaDB didn't start"
}

stop() {
  local state=$1
  [ -f "$state" ] || return 0
  # shellcheck disable=SC1090
  . "$state"
  local pid
  # SIGINT is PostgreSQL's fast shutdown (no waiting for clients), SIGTERM MariaDB's shutdown.
  if [ -n "${HALVERN_PG_PID:-}" ]; then kill -INT "$HALVERN_PG_PID" 2>/dev/null || true; fi
  if [ -n "${HALVERN_MARIADB_PID:-}" ]; then kill -TERM "$HALVERN_MARIADB_PID" 2>/dev/null || true; fi
  for pid in ${HALVERN_PG_PID:-} ${HALVERN_MARIADB_PID:-}; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ -n "${HALVERN_SERVERS_DIR:-}" ] && [ -d "$HALVERN_SERVERS_DIR" ]; then rm -rf "$HALVERN_SERVERS_DIR"; fi
  rm -f "$state"
}

case "${1:-}" in
start)
  state=${2:?state file}
  for program in "$pg_bin/initdb" "$pg_bin/postgres" "$mariadbd" "$install_db"; do
    [ -x "$program" ] || fail "$program is missing: run scripts/bootstrap (it installs postgresql and mariadb-server)"
  done
  stop "$state"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/halvern-servers.XXXXXX")
  chmod 755 "$dir"
  pg_pid= mariadb_pid=
  trap 'for p in $pg_pid $mariadb_pid; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$dir"' ERR EXIT
  start_postgresql
  start_mariadb
  cat >"$state" <<STATE
HALVERN_SERVERS_DIR=$dir
HALVERN_PG_PORT=$pg_port
HALVERN_PG_PID=$pg_pid
HALVERN_MARIADB_PORT=$mariadb_port
HALVERN_MARIADB_PID=$mariadb_pid
STATE
  trap - ERR EXIT
  ;;
stop)
  stop "${2:?state file}"
  exit 0
  ;;
*)
  fail "usage: servers.sh start|stop <state file>"
  ;;
esac
