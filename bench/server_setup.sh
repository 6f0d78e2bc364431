# shellcheck shell=bash
# Sourced by the benchmarks that start a PostgreSQL server of their own on this machine,
# listening on a Unix socket in a temporary folder only, set as a school's would be (fsync
# and synchronous_commit on). The sourcing script stops what it started (server_stop) and
# removes $dir in its own EXIT trap.

# server_folder NAME: $bin (the newest server installed), $as (the server's user: nobody
# when run as root, whom initdb and the server refuse) and $dir, a new folder with NAME in
# its name that $as may write.
server_folder() {
  bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  as=()
  [ "$(id -u)" -ne 0 ] || as=(runuser -u nobody --)
  dir=$(mktemp -d "/tmp/exam-$1.XXXXXX")
  chmod 755 "$dir"
  [ ${#as[@]} -eq 0 ] || chown nobody "$dir"
}

pgctl() { "${as[@]}" "$bin/pg_ctl" "$@"; }

# server_init DATA [MAX_CONNECTIONS]: a new cluster in DATA (the server's default
# max_connections when none is given).
server_init() {
  "${as[@]}" "$bin/initdb" -D "$1" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
  {
    echo "listen_addresses = ''"
    echo "unix_socket_directories = '$dir'"
    echo "port = 5432"
    [ -z "${2:-}" ] || echo "max_connections = $2"
    echo "shared_buffers = 256MB"
    echo "fsync = on"
    echo "synchronous_commit = on"
  } >>"$1/postgresql.conf"
}

# server_start DATA: on two cores (taskset -c 0,1), its log DATA/server.log.
server_start() { taskset -c 0,1 "${as[@]}" "$bin/pg_ctl" -D "$1" -l "$1/server.log" -w -t 120 start >/dev/null; }

# server_stop DATA: the server of DATA stopped at once if it runs (for the EXIT trap).
server_stop() {
  [ -f "$1/postmaster.pid" ] && pgctl -D "$1" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
}

# exam_database: the database "exam" on the server of $dir.
exam_database() { "$bin/psql" -X -q -h "$dir" -U postgres -d postgres -c "CREATE DATABASE exam"; }
