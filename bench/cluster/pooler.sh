#!/usr/bin/env bash
# A lesson of pooled_lesson through pgbouncer in transaction mode, in front of one server
# set as a school's would be (fsync and synchronous_commit on). The server and pgbouncer
# run on two cores (taskset -c 0,1) and listen on Unix sockets in a temporary folder only:
#   bench/cluster/pooler.sh STUDENTS [POOL] [pooled_lesson options]
# POOL (40) is pgbouncer's pool: the most server processes the students share. BUILD
# (build) holds pooled_lesson. The server machine's memory is sampled by pooled_lesson (the
# postmaster and every child, and pgbouncer); pgbouncer's own peak is /usr/bin/time's too. Everything
# started is stopped and its folder removed, whatever happens.
set -euo pipefail
students=${1:?students}
pool=${2:-40}
shift 2 || shift $#
build=${BUILD:-build}
# shellcheck source=bench/server_setup.sh
. "$(dirname "$0")/../server_setup.sh"
server_folder pooler
cleanup() {
  [ -f "$dir/pgbouncer.pid" ] && kill -TERM "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || true
  [ -n "${tpid:-}" ] && wait "$tpid" 2>/dev/null || true
  server_stop "$dir/p"
  [ -f "$dir/pgbouncer.time" ] && grep -E 'Maximum resident' "$dir/pgbouncer.time" | sed 's/^\s*/pgbouncer: /'
  rm -rf "$dir"
}
trap cleanup EXIT
ulimit -n $((students + 1000))

server_init "$dir/p" $((pool + 20))
cat >"$dir/p/pg_hba.conf" <<HBA
local all all trust
HBA
server_start "$dir/p"
exam_database

# Transaction mode: a server process is a student's only for one transaction. Nothing the
# program sets for its session would survive that, so it sets nothing but per transaction.
cat >"$dir/pgbouncer.ini" <<INI
[databases]
exam = host=$dir port=5432 dbname=exam user=postgres
[pgbouncer]
listen_addr =
unix_socket_dir = $dir
listen_port = 6432
listen_backlog = 4096
auth_type = trust
auth_file = $dir/users.txt
pool_mode = transaction
default_pool_size = $pool
max_db_connections = $pool
max_client_conn = $((students + 100))
server_reset_query =
ignore_startup_parameters = extra_float_digits
pidfile = $dir/pgbouncer.pid
logfile = $dir/pgbouncer.log
log_connections = 0
log_disconnections = 0
INI
echo '"postgres" ""' >"$dir/users.txt"
[ ${#as[@]} -eq 0 ] || chown nobody "$dir"/pgbouncer.ini "$dir"/users.txt
fds=$((students + 1000))
taskset -c 0,1 "${as[@]}" sh -c "ulimit -n $fds && exec /usr/bin/time -v -o '$dir/pgbouncer.time' pgbouncer '$dir/pgbouncer.ini'" 2>"$dir/pgbouncer.err" &
tpid=$!
for _ in $(seq 100); do [ -S "$dir/.s.PGSQL.6432" ] && break; sleep 0.1; done
echo "pgbouncer: transaction mode, a pool of $pool server processes, $students students"
for _ in $(seq 100); do [ -s "$dir/pgbouncer.pid" ] && break; sleep 0.1; done
# The students off the server's two cores, as on PCs of their own.
clients=()
[ "$(nproc)" -gt 3 ] && clients=(taskset -c "2-$(($(nproc) - 1))")
"${clients[@]}" "$build/bench/cluster/pooled_lesson" "host=$dir port=6432 dbname=exam user=postgres" \
  --admin "host=$dir port=5432 dbname=exam user=postgres" --students "$students" \
  --data "$dir/p" --pid "$(cat "$dir/pgbouncer.pid")" "$@"
