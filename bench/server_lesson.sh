#!/usr/bin/env bash
# A lesson of server_lesson against a server of its own on this machine, set as a school's
# would be (fsync and synchronous_commit on), on two cores (taskset -c 0,1), listening on
# a Unix socket in a temporary folder only:
#   bench/server_lesson.sh plain STUDENTS [server_lesson options]
#   bench/server_lesson.sh restart STUDENTS [options]   the server restarted (-m immediate,
#                                                       as after a crash) mid-lesson
#   bench/server_lesson.sh failover STUDENTS [options]  a primary and a synchronous
#       streaming standby; mid-lesson the primary is stopped (-m immediate) and the standby
#       promoted; students find it by a multi-host conninfo, target_session_attrs=read-write
# The students log in as a school's would: a login each (s0, s1, ...), members of
# exam_students with the rights of docs/server-roles.sql, by SCRAM with a password from a
# pgpass file (STUDENT_AUTH=trust to tell the login's share of a start); the administrator
# by trust. BUILD (build) holds server_lesson; EVENT_AT the
# event's second (40). The students run on the other cores (2 and up, or the taskset list
# STUDENT_CORES), so that their logins and reading do not take the server's. HUGE_PAGES=on
# gives the server's shared memory huge pages, reserving as many as it needs for the run
# (as root) and giving them back after. Every server started is stopped and its folder
# removed, whatever happens.
set -euo pipefail
mode=${1:?plain, restart or failover} students=${2:?students}
shift 2
build=${BUILD:-build}
# shellcheck source=bench/server_setup.sh
. "$(dirname "$0")/server_setup.sh"
server_folder lesson
hugepages=$(cat /proc/sys/vm/nr_hugepages)
cleanup() {
  server_stop "$dir/p"
  server_stop "$dir/s"
  rm -rf "$dir"
  [ "${HUGE_PAGES:-off}" != on ] || echo "$hugepages" >/proc/sys/vm/nr_hugepages
}
trap cleanup EXIT

server_init "$dir/p" $((students + 50))
cat >>"$dir/p/postgresql.conf" <<CONF
wal_level = replica
max_wal_senders = 4
CONF
cat >"$dir/p/pg_hba.conf" <<HBA
local all postgres trust
local replication all trust
local all all ${STUDENT_AUTH:-scram-sha-256}
HBA
if [ "${HUGE_PAGES:-off}" = on ]; then
  need=$("${as[@]}" "$bin/postgres" -D "$dir/p" -C shared_memory_size_in_huge_pages)
  [ "$mode" != failover ] || need=$((need * 2))  # the standby's copy of the settings
  echo $((hugepages + need)) >/proc/sys/vm/nr_hugepages
  echo "huge_pages = on" >>"$dir/p/postgresql.conf"
fi
server_start "$dir/p"
exam_database
"$bin/psql" -X -q -h "$dir" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE exam_students NOLOGIN;
DO \$\$ BEGIN
  FOR i IN 0..$((students - 1)) LOOP
    EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE exam_students', 's' || i, 'lesson-pw');
  END LOOP;
END \$\$;
SQL
echo "*:*:*:*:lesson-pw" >"$dir/pgpass"
chmod 600 "$dir/pgpass"
export PGPASSFILE=$dir/pgpass
admin="host=$dir port=5432 dbname=exam user=postgres"
conninfo="host=$dir port=5432 dbname=exam"
data=(--data "$dir/p")
event=()
case $mode in
plain) ;;
restart)
  event=(--event-at "${EVENT_AT:-40}" --event
    "${as[*]} $bin/pg_ctl -D $dir/p -m immediate -w -t 60 stop >/dev/null && taskset -c 0,1 ${as[*]} $bin/pg_ctl -D $dir/p -l $dir/p/server.log -w -t 120 start >/dev/null")
  ;;
failover)
  "${as[@]}" "$bin/pg_basebackup" -h "$dir" -p 5432 -U postgres -D "$dir/s" -X stream -c fast
  cat >>"$dir/s/postgresql.conf" <<CONF
port = 5433
primary_conninfo = 'host=$dir port=5432 user=postgres application_name=standby'
CONF
  "${as[@]}" touch "$dir/s/standby.signal"
  server_start "$dir/s"
  "$bin/psql" -X -q -h "$dir" -U postgres -d postgres \
    -c "ALTER SYSTEM SET synchronous_standby_names = 'standby'" -c "SELECT pg_reload_conf()" >/dev/null
  for _ in $(seq 50); do
    [ "$("$bin/psql" -X -At -h "$dir" -U postgres -d postgres -c "SELECT sync_state FROM pg_stat_replication")" = sync ] && break
    sleep 0.2
  done
  echo "standby: $("$bin/psql" -X -At -h "$dir" -U postgres -d postgres -c "SELECT application_name, state, sync_state FROM pg_stat_replication")"
  conninfo="host=$dir,$dir port=5432,5433 dbname=exam target_session_attrs=read-write"
  admin="host=$dir,$dir port=5432,5433 dbname=exam user=postgres target_session_attrs=read-write"
  data+=(--data "$dir/s")
  event=(--event-at "${EVENT_AT:-40}" --event
    "${as[*]} $bin/pg_ctl -D $dir/p -m immediate -w -t 60 stop >/dev/null && ${as[*]} $bin/pg_ctl -D $dir/s -w -t 60 promote >/dev/null")
  ;;
*) echo "server_lesson.sh: plain, restart or failover" >&2; exit 2 ;;
esac
students_cores=()
[ "$(nproc)" -le 2 ] || students_cores=(taskset -c "${STUDENT_CORES:-2-$(($(nproc) - 1))}")
"${students_cores[@]}" "$build/bench/server_lesson" "$conninfo" --admin "$admin" --users s \
  --setup "$(dirname "$0")/../docs/server-roles.sql" --students "$students" "${data[@]}" \
  "${event[@]}" "$@"
