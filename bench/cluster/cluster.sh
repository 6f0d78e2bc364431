#!/usr/bin/env bash
# The question bank's cluster on this machine: three nodes, each in a network namespace of
# its own (PostgreSQL 15 under Patroni, and an etcd member), and the students in one more,
# all on a bridge in a namespace of the rig's, on 10.0.2.0/24 (the range of QEMU's
# user-mode guests, which the tests may use), given only inside those namespaces. Every node renders docs/cluster/patroni.yml.in and
# etcd.conf.in, the files a school copies.
#   bench/cluster/cluster.sh lessons [RUNS] [CASE...]   the lessons, RUNS times each (3)
#   bench/cluster/cluster.sh short                       one switchover and one kill -9
#   bench/cluster/cluster.sh up                          the cluster, until OUT/stop is made (1 h)
# CLUSTER_DCS=etcd3 renders Patroni's etcd3 section instead (etcd's v3 API), to show what
# it does; HOLD_S (30) is how long a node stays stopped or cut off; OUT (a new temporary
# folder) keeps the logs and the table.
# Everything started is stopped and every namespace removed on exit, whatever happens.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cmd=${1:-lessons}
shift || true
dcs=${CLUSTER_DCS:-etcd}
hold=${HOLD_S:-30} # how long a node stays stopped or cut off
net=10.0.2
nodes=(node1 node2 node3)
declare -A addr=([node1]=$net.11 [node2]=$net.12 [node3]=$net.13)
students_addr=$net.100
ns() { echo "exc-$1"; }
sw=exc-sw
dir=$(mktemp -d /tmp/exam-cluster.XXXXXX)
out=${OUT:-$dir/out}
mkdir -p "$out"
chmod 755 "$dir"
pgbin=/usr/lib/postgresql/15/bin
say() { printf '%s %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

cleanup() {
  set +e
  for n in "${nodes[@]}" students; do
    if ip netns list | grep -qw "$(ns $n)"; then
      for p in $(ip netns pids "$(ns $n)"); do kill -CONT "$p" 2>/dev/null; done
      for p in $(ip netns pids "$(ns $n)"); do kill -TERM "$p" 2>/dev/null; done
    fi
  done
  for _ in $(seq 1 50); do
    left=0
    for n in "${nodes[@]}" students; do
      ip netns list | grep -qw "$(ns $n)" && [ -n "$(ip netns pids "$(ns $n)")" ] && left=1
    done
    [ $left -eq 0 ] && break
    sleep 0.2
  done
  for n in "${nodes[@]}" students; do
    if ip netns list | grep -qw "$(ns $n)"; then
      for p in $(ip netns pids "$(ns $n)"); do kill -KILL "$p" 2>/dev/null; done
      ip netns del "$(ns $n)"
    fi
  done
  ip netns list | grep -qw $sw && ip netns del $sw
  [ -n "${OUT:-}" ] || cp -r "$out" "/tmp/exam-cluster-last" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the network: a bridge in a namespace of its own, one veth to each namespace --------
net_up() {
  ip netns add $sw
  ip -n $sw link set lo up
  ip -n $sw link add br0 type bridge
  ip -n $sw link set br0 up
  local i=0 n a
  for n in "${nodes[@]}" students; do
    i=$((i + 1))
    a=${addr[$n]:-$students_addr}
    ip netns add "$(ns $n)"
    ip -n "$(ns $n)" link set lo up
    ip link add eth0 netns "$(ns $n)" type veth peer name p$i netns $sw
    ip -n $sw link set p$i master br0
    ip -n $sw link set p$i up
    ip -n "$(ns $n)" addr add "$a/24" dev eth0
    ip -n "$(ns $n)" link set eth0 up
  done
}

# --- a CA of the rig's and a certificate for each node (its address in subjectAltName) --
tls_up() {
  local t=$dir/tls n
  mkdir -p "$t"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=exam-cluster-ca -keyout "$t/ca.key" -out "$t/ca.crt" 2>/dev/null
  for n in "${nodes[@]}" students; do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$n" \
      -keyout "$t/$n.key" -out "$t/$n.csr" 2>/dev/null
    printf 'subjectAltName=IP:%s,DNS:%s\nextendedKeyUsage=serverAuth,clientAuth\n' \
      "${addr[$n]:-$students_addr}" "$n" >"$t/$n.ext"
    openssl x509 -req -in "$t/$n.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial \
      -days 2 -extfile "$t/$n.ext" -out "$t/$n.crt" 2>/dev/null
  done
  chown -R postgres "$t"
  chmod 600 "$t"/*.key
  chmod 755 "$t"
}

pw() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

render() { # FILE NODE -> stdout
  local n=$2 hosts="" cluster="" m
  for m in "${nodes[@]}"; do
    hosts+="${hosts:+,}${addr[$m]}:2379"
    cluster+="${cluster:+,}$m=https://${addr[$m]}:2380"
  done
  sed -e "s|@NAME@|$n|g" -e "s|@ADDRESS@|${addr[$n]}|g" -e "s|@ETCD_HOSTS@|$hosts|g" \
    -e "s|@CLUSTER@|$cluster|g" -e "s|@DATA_DIR@|$dir/$n/$3|g" -e "s|@RUN_DIR@|$dir/$n/run|g" \
    -e "s|@TLS_DIR@|$dir/tls|g" -e "s|@PGPASS@|$dir/$n/pgpass|g" -e "s|@NETWORK@|$net.0/24|g" \
    -e "s|@TOKEN@|exam-rig|g" -e "s|@SUPERUSER_PASSWORD@|$su_pw|g" \
    -e "s|@REPLICATION_PASSWORD@|$repl_pw|g" -e "s|@REWIND_PASSWORD@|$rewind_pw|g" \
    -e "s|@REST_PASSWORD@|$rest_pw|g" "$1"
}

in_node() { local n=$1; shift; ip netns exec "$(ns $n)" runuser -u postgres -- "$@"; }

etcd_start() { # NODE
  local n=$1
  ( set -a; . "$dir/$n/etcd.conf"; set +a
    exec ip netns exec "$(ns $n)" runuser -u postgres -- setsid etcd ) \
    >>"$dir/$n/etcd.log" 2>&1 &
}

patroni_start() {
  local n=$1
  ip netns exec "$(ns $n)" runuser -u postgres -- setsid patroni "$dir/$n/patroni.yml" \
    >>"$out/patroni-$n.log" 2>&1 &
}

cluster_up() {
  su_pw=$(pw) repl_pw=$(pw) rewind_pw=$(pw) rest_pw=$(pw) student_pw=$(pw)
  net_up
  tls_up
  local n
  for n in "${nodes[@]}"; do
    mkdir -p "$dir/$n/run"
    render "$root/docs/cluster/etcd.conf.in" "$n" etcd >"$dir/$n/etcd.conf"
    render "$root/docs/cluster/patroni.yml.in" "$n" pg >"$dir/$n/patroni.yml"
    if [ "$dcs" = etcd3 ]; then sed -i 's/^etcd:$/etcd3:/' "$dir/$n/patroni.yml"; fi
    chown -R postgres "$dir/$n"
    chmod 600 "$dir/$n/patroni.yml"
  done
  for n in "${nodes[@]}"; do etcd_start "$n"; done
  for n in "${nodes[@]}"; do patroni_start "$n"; done
  wait_healthy 120 || { say "the cluster did not come up"; return 1; }
  local l
  l=$(leader)
  say "leader $l"
  # The bank: the students' login may change the question texts; every save also lands in a
  # log by a trigger in its own transaction, so a save reported saved can be looked up.
  in_node "$l" psql -h "$dir/$l/run" -U postgres -v ON_ERROR_STOP=1 -q <<SQL
CREATE ROLE student LOGIN PASSWORD '$student_pw';
CREATE DATABASE exam;
\c exam
CREATE TABLE "123" ("ID" integer PRIMARY KEY, question varchar(255), a varchar(255),
  b varchar(255), c varchar(255), d varchar(255), answer varchar(255));
INSERT INTO "123" ("ID", question) SELECT g, 'q' || g FROM generate_series(1, 2000) g;
CREATE TABLE save_log (val text, node inet, at timestamptz);
CREATE FUNCTION log_save() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS
  \$\$BEGIN INSERT INTO save_log VALUES (NEW.question, inet_server_addr(), clock_timestamp());
  RETURN NEW; END\$\$;
CREATE TRIGGER log_save AFTER UPDATE ON "123" FOR EACH ROW EXECUTE FUNCTION log_save();
GRANT SELECT, UPDATE (question, a, b, c, d) ON "123" TO student;
SQL
  cp "$dir/tls/ca.crt" "$dir/students-ca.crt"
  printf '%s:*:*:student:%s\n%s:*:*:postgres:%s\n' "*" "$student_pw" "*" "$su_pw" >"$dir/pgpass"
  chmod 600 "$dir/pgpass"
}

ctl() { in_node node1 patronictl -c "$dir/node1/patroni.yml" "$@"; }

# Members as "name role state lag" lines, from the first node's patronictl that answers.
members() {
  local n
  for n in "${nodes[@]}"; do
    if timeout 8 ip netns exec "$(ns $n)" runuser -u postgres -- \
      patronictl -c "$dir/$n/patroni.yml" list -f json 2>/dev/null |
      /usr/bin/python3 -c 'import json,sys
for m in json.load(sys.stdin): print(m["Member"], m["Role"].replace(" ","_"), m["State"], m.get("Lag in MB",0), m.get("TL",0))'; then
      return 0
    fi
  done
  return 1
}
leader() { members | awk '$2=="Leader" && $3=="running" {print $1; exit}'; }
sync_standby() { members | awk '$2=="Sync_Standby" && $3=="running" {print $1; exit}'; }
# The standbys streaming from a leader, by its own word.
streaming() {
  timeout 5 ip netns exec "$(ns $1)" runuser -u postgres -- psql -h "$dir/$1/run" -U postgres \
    -Atc "SELECT count(*) FILTER (WHERE state = 'streaming') || ' ' ||
      count(*) FILTER (WHERE state = 'streaming' AND sync_state = 'sync') FROM pg_stat_replication" \
      2>/dev/null || echo 0
}

# Healthy: one leader, a synchronous standby streaming, the third node streaming too.
wait_healthy() {
  local bound=$1 end=$((SECONDS + $1)) m
  while [ $SECONDS -lt $end ]; do
    m=$(members 2>/dev/null || true)
    if [ "$(echo "$m" | awk '$2=="Leader" && $3=="running"' | wc -l)" = 1 ] &&
      [ "$(echo "$m" | awk '$2=="Sync_Standby" && $3=="running"' | wc -l)" = 1 ] &&
      [ "$(echo "$m" | awk '$2!="Leader" && $3=="running" && $4 ~ /^[0-9]/' | wc -l)" = 2 ]; then
      local l
      l=$(echo "$m" | awk '$2=="Leader" {print $1}')
      [ "$(streaming "$l")" = "2 1" ] && return 0
    fi
    sleep 1
  done
  say "not healthy within ${bound}s:"
  echo "$m" >&2
  return 1
}

node_pids() { ip netns pids "$(ns $1)"; }
pause_node() { local _ p; for _ in 1 2 3; do for p in $(node_pids "$1"); do kill -STOP "$p" 2>/dev/null || true; done; done; }
resume_node() { local p; for p in $(node_pids "$1"); do kill -CONT "$p" 2>/dev/null || true; done; }

cut() { # NODE ADDR... : the node drops every packet from and to these addresses
  local n=$1; shift
  local set
  set=$(IFS=,; echo "$*")
  ip netns exec "$(ns $n)" nft -f - <<NFT
table inet cut {
  chain in { type filter hook input priority 0; policy accept; ip saddr { $set } drop; }
  chain out { type filter hook output priority 0; policy accept; ip daddr { $set } drop; }
}
NFT
}
heal() { ip netns exec "$(ns $1)" nft delete table inet cut 2>/dev/null || true; }

students_dsn() {
  local hosts="" n
  for n in "${nodes[@]}"; do hosts+="${hosts:+,}${addr[$n]}"; done
  echo "host=$hosts port=5432 dbname=exam user=student target_session_attrs=read-write sslmode=verify-full sslrootcert=$dir/students-ca.crt connect_timeout=3"
}

# One lesson: the students post saves; at EVENT_AT the case happens; the students go on
# until the cluster is healthy again (bounded), then every save is looked up on the leader.
lesson() { # CASE RUN
  local c=$1 r=$2 log=$out/$1-$2 l s e
  mkdir -p "$log"
  wait_healthy 120 || return 1
  l=$(leader)
  s=$(sync_standby)
  say "lesson $c run $r: leader $l, synchronous standby $s"
  # DRIVER=window: the students are the window's own datasets (window_students), the
  # poller alone from students.py; their logs are joined for the check.
  local py=${STUDENTS:-30} window=""
  [ "${DRIVER:-}" != window ] || py=0
  PGPASSFILE=$dir/pgpass ip netns exec "$(ns students)" /usr/bin/python3 "$here/students.py" run \
    --dsn "$(students_dsn)" --nodes "${addr[node1]},${addr[node2]},${addr[node3]}" \
    --students "$py" --tag "$c-$r" --seconds 150 --stop-file "$log/stop" \
    --log "$log/saves.jsonl" >"$log/students.out" 2>&1 &
  local driver=$!
  if [ "${DRIVER:-}" = window ]; then
    PGPASSFILE=$dir/pgpass ip netns exec "$(ns students)" \
      "${WINDOW_STUDENTS:-$root/build/bench/cluster/window_students}" "$(students_dsn)" \
      --students "${STUDENTS:-30}" --tag "$c-$r" --seconds 150 --stop-file "$log/stop" \
      --log "$log/window.jsonl" >"$log/window.out" 2>&1 &
    window=$!
  fi
  sleep 8
  e=$(date +%s.%N)
  echo "event $e $c $l" >"$log/events"
  case $c in
    kill9)
      kill -KILL "$(head -n 1 "$dir/$l/pg/postmaster.pid")" ;;
    pause)
      pause_node "$l"; sleep "$hold"; resume_node "$l"; echo "resumed $(date +%s.%N)" >>"$log/events" ;;
    partition)
      local others=() m
      for m in "${nodes[@]}"; do [ "$m" = "$l" ] || others+=("${addr[$m]}"); done
      cut "$l" "${others[@]}"; sleep "$hold"; heal "$l"; echo "healed $(date +%s.%N)" >>"$log/events" ;;
    students-cut)
      cut "$l" "$students_addr"; sleep "$hold"; heal "$l"; echo "healed $(date +%s.%N)" >>"$log/events" ;;
    etcd-lost)
      local ep
      for ep in $(node_pids "$l"); do
        [ "$(cat /proc/$ep/comm 2>/dev/null)" = etcd ] && kill -KILL "$ep"
      done
      sleep "$hold"; etcd_start "$l"; echo "restarted $(date +%s.%N)" >>"$log/events" ;;
    switchover)
      ctl switchover --leader "$l" --candidate "$s" --force >"$log/switchover.out" 2>&1 || true ;;
  esac
  sleep 10
  wait_healthy 120 || say "lesson $c run $r: not healthy afterwards"
  sleep 5
  touch "$log/stop"
  wait $driver || true
  if [ -n "$window" ]; then
    wait "$window" || true
    cat "$log/window.jsonl" >>"$log/saves.jsonl"
  fi
  members >"$log/members" 2>&1 || true
  l=$(leader)
  PGPASSFILE=$dir/pgpass ip netns exec "$(ns students)" /usr/bin/python3 "$here/students.py" check \
    --dsn "$(students_dsn | sed 's/user=student/user=postgres/')" --log "$log/saves.jsonl" \
    --events "$log/events" --case "$c" --run "$r" --final "$l" \
    --patroni-logs "$out"/patroni-node*.log >>"$out/table.md" 2>"$log/check.err" ||
    say "lesson $c run $r: check failed ($(tail -n 1 "$log/check.err"))"
  tail -n 1 "$out/table.md" >&2
}

header() {
  cat >"$out/table.md" <<'EOF'
| case | run | saves reported saved | not saved | not known | refused | saved and missing | not saved but present | leaders taking saves at once | polls with two primaries | a primary again after (s) | students' saves resumed after (s) | longest wait of a student (s) | leader before -> after | Patroni's log after the event | what students read |
|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|
EOF
}

case $cmd in
  up)
    cluster_up
    members
    echo "students: $(students_dsn)   (PGPASSFILE=$dir/pgpass)"
    echo "$dir" >"$out/dir"
    for _ in $(seq 1 3600); do [ -e "$out/stop" ] && break; sleep 1; done ;;
  lessons)
    runs=${1:-3}
    shift || true
    cases=("$@")
    [ ${#cases[@]} -gt 0 ] || cases=(kill9 pause switchover partition students-cut etcd-lost)
    header
    cluster_up
    for c in "${cases[@]}"; do
      for r in $(seq 1 "$runs"); do lesson "$c" "$r" || say "lesson $c run $r did not run"; done
    done
    cat "$out/table.md"
    say "logs in $out" ;;
  short)
    header
    cluster_up
    STUDENTS=10 lesson switchover 1
    STUDENTS=10 lesson kill9 1
    cat "$out/table.md"
    # Both lessons ran and counted, and neither lost a save or saw two leaders.
    [ "$(grep -cE '^\| (switchover|kill9) \|' "$out/table.md")" = 2 ] ;;
  *) echo "usage: $0 lessons [RUNS] [CASE...] | short | up" >&2; exit 2 ;;
esac
