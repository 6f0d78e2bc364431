#!/usr/bin/python3
"""Students posting saves to the cluster, as the window posts them, and the count after.

run:   each student saves its own question row again and again, one UPDATE a save, a new
       unique text each time (the last --fresh of them on a new connection each save, so
       that some look for the leader while others wait on the old one), and records per save what the window would have reported
       (saved, refused, not saved, not known) with the node and the server's time of an
       acknowledged save. A poller asks every node each half second whether it is a primary
       and on which timeline.
check: after the lesson, looks every save up on the final leader and prints a table row.

Every wait is bounded as the window's provider bounds it: connect 3 s a node, an answer
within 35 s (a save may wait 30 s for a row lock), so a stopped server's save is "not known".
A node is tried after another on its own connection with its own bound: libpq moves on to
the next host after connect_timeout only in its blocking connect (PQconnectdb), not in the
asynchronous one a program with its own bounds uses.
"""
import argparse
import json
import os
import select
import sys
import threading
import time

import psycopg2
import psycopg2.extensions as ext

CONNECT_S = 3.0
ANSWER_S = 35.0

SENTENCES = {
    "saved": "",
    "not sent": "The connection to the database server was lost and could not be made again, "
                "so the change was not saved: {words} Try again.",
    "lost": "The connection to the database server was interrupted while saving, and whether "
            "the change was saved is not known. Check it, and save it again if it is missing.",
    "no answer": "The database server gave no answer within 35 seconds, so whether the change "
                 "was saved is not known. Check it, and save it again if it is missing.",
    "read-only": "The database server takes no changes now (it is read-only), so the change "
                 "was not saved: {words}",
    "refused": "The database server refused the change, so it was not saved: {words}",
    "row": "Row cannot be located for updating. Some values may have been changed since it "
           "was last read.",
}
OUTCOME = {"saved": "saved", "not sent": "not saved", "lost": "not known",
           "no answer": "not known", "read-only": "not saved", "refused": "not saved",
           "row": "refused"}


class Timeout(Exception):
    pass


def wait(conn, deadline):
    while True:
        state = conn.poll()
        if state == ext.POLL_OK:
            return
        left = deadline - time.monotonic()
        if left <= 0:
            raise Timeout()
        fd = conn.fileno()
        if state == ext.POLL_READ:
            select.select([fd], [], [], left)
        elif state == ext.POLL_WRITE:
            select.select([], [fd], [], left)


def split_hosts(dsn):
    words = dsn.split()
    hosts = [w for w in words if w.startswith("host=")][0][5:].split(",")
    rest = " ".join(w for w in words if not w.startswith("host="))
    return hosts, rest


def connect_one(host, rest, bound=CONNECT_S):
    conn = psycopg2.connect(f"host={host} {rest}", async_=1)
    try:
        wait(conn, time.monotonic() + bound)
    except BaseException:
        conn.close()
        raise
    return conn


def connect(dsn):
    """The first node that takes changes, each node within its own bound."""
    hosts, rest = split_hosts(dsn)
    words = []
    for h in hosts:
        try:
            return connect_one(h, rest), None
        except Timeout:
            words.append(f"{h}: no answer within {CONNECT_S:g} s")
        except psycopg2.Error as e:
            words.append(f"{h}: {str(e).strip().splitlines()[0] if str(e).strip() else e}")
    return None, "; ".join(words)


def dead(conn):
    """A connection the server ended while it was idle (its goodbye waits in the socket)."""
    if conn is None or conn.closed:
        return True
    r, _, _ = select.select([conn.fileno()], [], [], 0)
    return bool(r)


def run(a):
    stop = threading.Event()
    lock = threading.Lock()
    out = open(a.log, "w", buffering=1)

    def emit(rec):
        with lock:
            out.write(json.dumps(rec) + "\n")

    def student(i):
        conn = None
        seq = 0
        while not stop.is_set():
            seq += 1
            val = f"{a.tag}-{i}-{seq}"
            t0 = time.time()
            kind, words, node, at = None, "", None, None
            for attempt in (1, 2):
                if dead(conn):
                    if conn is not None:
                        conn.close()
                    conn, why = connect(a.dsn)
                    if conn is None:
                        kind, words = "not sent", why
                        break
                cur = conn.cursor()
                try:
                    cur.execute('UPDATE "123" SET question = %s WHERE "ID" = %s '
                                'RETURNING host(inet_server_addr()), '
                                "extract(epoch from clock_timestamp())::float8", (val, i))
                except psycopg2.Error as e:
                    # Not sent at all: a new connection and one more try.
                    conn.close()
                    conn = None
                    kind, words = "not sent", str(e).strip()
                    continue
                try:
                    wait(conn, time.monotonic() + ANSWER_S)
                    row = cur.fetchone()
                    if row is None:
                        kind = "row"
                    else:
                        kind, node, at = "saved", row[0], row[1]
                except Timeout:
                    kind = "no answer"
                    conn.close()
                    conn = None
                except psycopg2.OperationalError as e:
                    kind, words = "lost", str(e).strip()
                    conn.close()
                    conn = None
                except psycopg2.Error as e:
                    code = getattr(e, "pgcode", None)
                    kind = "read-only" if code == "25006" else "refused"
                    words = (str(e).strip().splitlines() or [""])[0]
                    if conn.closed:
                        conn = None
                    else:
                        # The server's next words decide; a read-only node is left.
                        if code == "25006":
                            conn.close()
                            conn = None
                break
            if i > a.students - a.fresh and conn is not None:
                # A student of a new session a save, as a program started per save would
                # be: it looks for the leader again each time.
                conn.close()
                conn = None
            emit({"k": "save", "s": i, "val": val, "outcome": OUTCOME[kind], "kind": kind,
                  "sent": t0, "done": time.time(), "node": node, "at": at,
                  "read": SENTENCES[kind].format(words=words.split("\n")[0])})
            stop.wait(a.pause)
        if conn is not None:
            conn.close()

    def poller():
        hosts, rest = split_hosts(a.dsn)
        rest = rest.replace("target_session_attrs=read-write", "").replace("user=student",
                                                                           "user=postgres")
        conns = {}
        while not stop.is_set():
            t = time.time()
            for h in hosts:
                rec = {"k": "poll", "t": t, "node": h, "primary": None, "tl": None}
                try:
                    if h not in conns:
                        conns[h] = connect_one(h, rest, 1.0)
                    c = conns[h]
                    cur = c.cursor()
                    cur.execute("SELECT NOT pg_is_in_recovery(), CASE WHEN pg_is_in_recovery() "
                                "THEN (SELECT received_tli FROM pg_stat_wal_receiver) ELSE "
                                "('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))"
                                "::bit(32)::int END")
                    wait(c, time.monotonic() + 1.0)
                    rec["primary"], rec["tl"] = cur.fetchone()
                except (Timeout, psycopg2.Error):
                    c = conns.pop(h, None)
                    if c is not None:
                        c.close()
                emit(rec)
            stop.wait(0.5)
        for c in conns.values():
            c.close()

    threads = [threading.Thread(target=student, args=(i + 1,)) for i in range(a.students)]
    threads.append(threading.Thread(target=poller))
    for t in threads:
        t.start()
    end = time.monotonic() + a.seconds
    while time.monotonic() < end and not os.path.exists(a.stop_file):
        time.sleep(0.2)
    stop.set()
    for t in threads:
        t.join(ANSWER_S + 10)
    out.close()


def check(a):
    saves, polls = [], []
    with open(a.log) as f:
        for line in f:
            r = json.loads(line)
            (saves if r["k"] == "save" else polls).append(r)
    ev = {}
    with open(a.events) as f:
        for line in f:
            w = line.split()
            ev[w[0]] = float(w[1])
            if w[0] == "event":
                before = w[3]
    t_event = ev["event"]
    conn, why = connect(a.dsn)
    if conn is None:
        raise SystemExit(f"the final leader cannot be reached: {why}")
    cur = conn.cursor()
    cur.execute("SELECT val, host(node), extract(epoch from at)::float8 FROM save_log "
                "WHERE val LIKE %s", (f"{a.case}-{a.run}-%",))
    wait(conn, time.monotonic() + 60)
    logged = {r[0]: (r[1], r[2]) for r in cur.fetchall()}
    present = set(logged)
    conn.close()
    # The window's students (window_students) do not see the node and the server's time of
    # a save: those of a save that is there are the log's.
    for s in saves:
        if s["outcome"] == "saved" and s["at"] is None and s["val"] in logged:
            s["node"], s["at"] = logged[s["val"]]
    count = {}
    for s in saves:
        count[s["outcome"]] = count.get(s["outcome"], 0) + 1
    missing = [s for s in saves if s["outcome"] == "saved" and s["val"] not in present]
    phantom = [s for s in saves if s["outcome"] in ("not saved", "refused") and s["val"] in present]
    # Two leaders taking saves at once: the acknowledged saves in server time, in runs of one
    # node; a run of one node overlapping a run of another is two leaders.
    acks = sorted((s["at"], s["node"]) for s in saves
                  if s["outcome"] == "saved" and s["at"] is not None)
    runs = []
    for at, node in acks:
        if runs and runs[-1][0] == node:
            runs[-1][2] = at
        else:
            runs.append([node, at, at])
    overlap = 0
    for i, (n1, a1, b1) in enumerate(runs):
        for n2, a2, b2 in runs[i + 1:]:
            if n1 != n2 and a2 < b1:
                overlap += 1
    by_t = {}
    for p in polls:
        by_t.setdefault(round(p["t"], 1), []).append(p)
    two = sum(1 for ps in by_t.values() if sum(1 for p in ps if p["primary"]) > 1)
    # A primary again: the first poll after the event in which no node answered as a
    # primary, then the first in which one did.
    ticks = sorted((t, any(p["primary"] for p in ps)) for t, ps in by_t.items() if t > t_event)
    down = next((t for t, up in ticks if not up), None)
    back = next((t for t, up in ticks if down is not None and t > down and up), None)
    primary_again = (back - t_event) if back is not None else 0.0
    # Saves resumed: the end of the longest gap between acknowledged saves after the event.
    times = [at for at, _ in acks]
    resume, resume_at = 0.0, t_event
    prev = max([t for t in times if t <= t_event], default=t_event)
    for t in (t for t in times if t > t_event):
        if t - prev > resume:
            resume_at = t
            resume = t - prev
        prev = t
    # A gap under a second is the students' own pace, not an outage.
    resumed = (resume_at - t_event) if resume > 1.0 else 0.0
    longest = 0.0
    last = {}
    for s in sorted(saves, key=lambda s: s["sent"]):
        if s["outcome"] == "saved":
            p = last.get(s["s"], s["sent"])
            longest = max(longest, s["done"] - p)
            last[s["s"]] = s["done"]
    reads = {}
    for s in saves:
        if s["read"]:
            key = s["read"].split(": ")[0] if s["kind"] in ("not sent", "refused", "read-only") \
                else s["read"]
            reads[key] = reads.get(key, 0) + 1
    read = "; ".join(f"{n}× \"{k}\"" for k, n in sorted(reads.items(), key=lambda x: -x[1]))
    verdict = "" if not missing and not overlap else "FAIL "
    nodes = " ".join(n.split(".")[-1] for n, _, _ in runs)
    print(f"| {verdict}{a.case} | {a.run} | {count.get('saved', 0)} | {count.get('not saved', 0)} "
          f"| {count.get('not known', 0)} | {count.get('refused', 0)} | {len(missing)} "
          f"| {len(phantom)} | {overlap} (acks by node in time: {nodes}) | {two} "
          f"| {primary_again:.1f} | {resumed:.1f} | {longest:.1f} | {before} -> {a.final} "
          f"| {patroni_said(a)} | {read or '-'} |")
    for s in missing[:20]:
        print("missing:", json.dumps(s), file=sys.stderr)


PATRONI_SAYS = [("promoted self to leader by acquiring session lock", "promoted"),
                ("promoted self to leader because I had the session lock", "primary again"),
                ("Demoting self", "demoted"), ("pg_rewind exit code", "rewound")]


def patroni(a):
    print(patroni_said(a))


def patroni_said(a):
    """What Patroni's logs say each node did from the lesson's event to its end."""
    import calendar
    with open(a.events) as f:
        t_event = float(f.readline().split()[1])
    t_end = os.path.getmtime(a.log)
    said = []
    for path in sorted(a.patroni_logs):
        node = os.path.basename(path).replace("patroni-", "").replace(".log", "")
        with open(path, errors="replace") as f:
            for line in f:
                if len(line) < 23 or line[4] != "-" or line[19] != ",":
                    continue
                try:
                    t = calendar.timegm(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S")) + \
                        int(line[20:23]) / 1000
                except ValueError:
                    continue
                if not t_event <= t <= t_end:
                    continue
                for words, what in PATRONI_SAYS:
                    if words in line:
                        said.append((t, f"{node} {what} +{t - t_event:.1f}s"))
    return ", ".join(w for _, w in sorted(said)) or "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["run", "check", "patroni"])
    p.add_argument("--dsn")
    p.add_argument("--patroni-logs", nargs="*", default=[])
    p.add_argument("--nodes")
    p.add_argument("--students", type=int, default=30)
    p.add_argument("--pause", type=float, default=0.3)
    p.add_argument("--fresh", type=int, default=10)
    p.add_argument("--tag", default="t")
    p.add_argument("--seconds", type=float, default=150)
    p.add_argument("--stop-file", default="/nonexistent")
    p.add_argument("--log", required=True)
    p.add_argument("--events")
    p.add_argument("--case")
    p.add_argument("--run")
    p.add_argument("--final")
    a = p.parse_args()
    {"run": run, "check": check, "patroni": patroni}[a.mode](a)


if __name__ == "__main__":
    main()
