"""One scenario on one file system, and how its bank is judged."""

import csv
import io
import os
import random
import shutil
import tempfile
import time

from .common import CLASS_BANK_ROWS, GUEST_MEM, TABLE, TOKEN, UNPLAIN, WIRE_EXAMDB_ROW, log, run
from .servers import Ganesha, Samba
from .guests import Guest, HostWriter
from .network import Capture, Marks, Relay


class Lesson:
    """One scenario on one file system with a fresh copy of the bank."""

    def __init__(self, rig, fs, name, machines=2, per_machine=3, host_writers=0, count=12,
                 interval_ms=500, append_every=4, oplocks=True, bank=None, mode="post",
                 mount_options="", delay_ms=None, guest_mem=GUEST_MEM, timeout=600,
                 smb_mount_options="", kernel_args="", job=None):
        """mode: "post" (posts at a pace), "open" (open only, machines started together),
        "wire" (one writer opens, posts once, then examdb updates a row, each phase
        marked and the server's port captured; see wire.py), or "class" (machines started
        together, each writer posting `count` times at random moments about `interval_ms`
        apart, the server's port captured). job: shell lines each machine runs in place of
        its writers, the machine's name in them as {pc}; they report with `say STEP ...`."""
        self.rig, self.fs, self.name, self.timeout = rig, fs, name, timeout
        rig.work = tempfile.mkdtemp(prefix="%s-%s." % (name, fs), dir=rig.runs)
        self.export = os.path.join(rig.work, "export")
        os.makedirs(self.export)
        self.bank = os.path.join(self.export, "chose.mdb")
        shutil.copyfile(bank or rig.fixture_bank, self.bank)
        os.chmod(self.bank, 0o666)
        open(os.path.join(self.export, "go"), "w").close()
        os.chmod(self.export, 0o777)
        if fs == "smb" and smb_mount_options:
            mount_options = ",".join(o for o in (smb_mount_options, mount_options) if o)
        extra = "," + mount_options if mount_options else ""
        self.server = (Samba(rig.work, self.export, oplocks, extra) if fs == "smb"
                       else Ganesha(rig.work, self.export, extra))
        self.relay = None
        if delay_ms is None:
            delay_ms = rig.delay_ms
        self.delay_ms = delay_ms
        if delay_ms:
            self.relay = Relay(self.server.port, delay_ms)
            self.server.mount_port = self.relay.port
        self.marker = self.capture = None
        before, after = [], []
        if mode == "class":
            self.capture = Capture(os.path.join(rig.work, "wire.pcap"), [self.server.port])
        if mode == "wire":
            self.marker = Marks()
            self.capture = Capture(os.path.join(rig.work, "wire.pcap"),
                                   [self.server.port, self.marker.port])
            before = self.marker.script()
            after = ["sleep 3", "wiremark examdb-begin || say MARKFAILED examdb-begin",
                     "examdb update /mnt/bank/chose.mdb %s --where ID=%d --set c=teacher "
                     ">/dev/ttyS0 2>&1 || say FAILED examdb update" % (TABLE, WIRE_EXAMDB_ROW),
                     "wiremark examdb-end || say MARKFAILED examdb-end"]
        tag = "%04x" % random.randrange(0x10000)
        self.seed = int(tag, 16) * 1000
        total = machines * per_machine + host_writers
        self.guests, self.hosts, slot = [], [], 0

        def writer(who):
            nonlocal slot
            slot += 1
            if mode == "open":
                return ["open", None, "--writer", who]
            if mode == "class":
                # Updates of its own rows; the last post an append for one writer in ten, and
                # for those whose last row would lie past the bank's end.
                past = slot + (count - 1) * total > CLASS_BANK_ROWS
                return ["post", None, "--writer", who, "--first-row", str(slot), "--stride",
                        str(total), "--count", str(count), "--interval-ms", str(interval_ms),
                        "--append-every", str(count if past or slot % 10 == 0 else 0),
                        "--jitter-ms", str(interval_ms // 2), "--seed", str(self.seed + slot)]
            if mode == "wire":
                return ["post", None, "--writer", who, "--first-row", "1", "--stride", "1",
                        "--count", "2", "--interval-ms", "3000", "--append-every", "0",
                        "--mark", "/bin/wiremark"]
            return ["post", None, "--writer", who, "--first-row", str(slot), "--stride",
                    str(total), "--count", str(count), "--interval-ms", str(interval_ms),
                    "--append-every", str(append_every)]

        for m in range(machines):
            pc = "pc%d%s" % (m + 1, tag)
            ws = []
            for w in range(per_machine):
                a = writer("%sw%d" % (pc, w + 1))
                a[1] = "/mnt/bank/chose.mdb"
                ws.append(a)
            self.guests.append(Guest(rig, pc, self.server, ws,
                                     wait_for_go=mode in ("open", "class"), before=before,
                                     after=after, mem=guest_mem, kernel_args=kernel_args,
                                     job=None if job is None else [l.replace("{pc}", pc)
                                                                   for l in job]))
        for h in range(host_writers):
            a = writer("srv%s%d" % (tag, h + 1))
            a[1] = self.bank
            self.hosts.append(HostWriter(rig, "srv%d" % (h + 1), a))
        self.marks = []  # (time, what) of what the rig did

    def mark(self, what):
        self.marks.append((time.time(), what))
        log(self.fs, self.name + ":", what)

    def everyone(self):
        return self.guests + self.hosts

    def wait_for(self, test, seconds, step=0.1):
        end = time.time() + seconds
        while time.time() < end:
            if test():
                return True
            time.sleep(step)
        return False

    def in_write(self, w):
        """True when the writer's last line is a BEGIN: it is inside the engine's write."""
        lines = [l for l in w.lines() if l.split()[0] in ("BEGIN", "SAVED", "REFUSED")]
        return bool(lines) and lines[-1].startswith("BEGIN")

    def run(self, event=None):
        self.server.start()
        try:
            if self.relay:
                self.relay.start()
            if self.marker:
                self.marker.start()
            if self.capture:
                self.capture.start()
            for g in self.guests:
                g.start()
            ok = self.wait_for(lambda: all("MOUNTED" in g.lines() or not g.running()
                                           for g in self.guests), 180, 0.5)
            if not ok or not all("MOUNTED" in g.lines() for g in self.guests):
                raise RuntimeError("a guest did not mount the share; see %s" % self.rig.work)
            self.mark("every guest mounted the share")
            with open(os.path.join(self.export, "go"), "w") as f:
                f.write("go\n")
            for h in self.hosts:
                h.start()
            if event:
                event(self)
            self.wait_for(lambda: not any(w.running() for w in self.everyone()), self.timeout,
                          0.5)
            for w in self.everyone():
                if w.running():
                    self.mark("%s still running at the time limit: stopped" % w.name)
                    w.stop()
        finally:
            for w in self.everyone():
                w.stop()
            if self.capture:
                self.extra = dict(self.extra, capture_dropped=self.capture.stop())
            if self.marker:
                self.marker.stop()
            if self.relay:
                self.relay.stop()
            self.server.stop()
        return self.judge()

    # ---- judging ----

    def judge(self):
        problems, saved, refused, waits = [], [], [], []
        for w in self.everyone():
            for line in w.lines():
                p = line.split(" ", 5)
                if p[0] == "SAVED":
                    saved.append((w.name, p[1], p[2], p[3], int(p[4])))
                elif p[0] == "REFUSED":
                    p = line.split(" ", 4)
                    refused.append((w.name, p[1], p[2], int(p[3]), p[4] if len(p) > 4 else ""))
                elif p[0] not in ("OPENED", "BEGIN", "DONE", "BOOTED", "MOUNTED", "JOBDONE",
                                  "STEP"):
                    problems.append("%s: %s" % (w.name, line))
            if not w.killed:
                for name in w.writers:
                    if "DONE " + name not in w.lines():
                        problems.append("writer %s did not finish" % name)
        for w in self.guests:
            if not w.killed and "JOBDONE" not in w.lines():
                problems.append("%s did not finish its writers (see %s)" % (w.name, w.dir))
        for who, kind, token, ms, msg in refused:
            full = " ".join(x for x in (msg,) if x)
            if UNPLAIN.search(full):
                problems.append("refusal not in plain words (%s, %s): %s" % (who, token, full))
        check = run([self.rig.examdb, "check", self.bank], check=False)
        if check.returncode != 0:
            problems.append("examdb check: " + check.stdout.strip().replace("\n", " | ")[:600])
        other = run([self.rig.index_check, self.bank], check=False)
        if other.returncode != 0:
            problems.append("index search as another reader: "
                            + other.stdout.strip().replace("\n", " | ")[:600])
        export = run(["mdb-export", self.bank, TABLE], check=False)
        rows = []
        if export.returncode != 0:
            problems.append("mdb-export failed: " + export.stdout.strip()[:300])
        else:
            rows = list(csv.DictReader(io.StringIO(export.stdout)))
        by_id = {r.get("ID"): r for r in rows}
        questions = {r.get("question") for r in rows}
        for r in rows:
            if TOKEN.match(r.get("c") or "") or TOKEN.match(r.get("d") or ""):
                if r["c"] != r["d"]:
                    problems.append("update half done in row %s: c=%r d=%r"
                                    % (r["ID"], r["c"], r["d"]))
            q = r.get("question") or ""
            if TOKEN.match(q) and not all(r.get(k) == q for k in ("a", "b", "c", "d")):
                problems.append("append half done in row %s: %r" % (r["ID"], r))
        if rows:
            for who, kind, token, where, ms in saved:
                if kind == "update":
                    row = by_id.get(where)
                    if not row or row.get("c") != token:
                        problems.append("saved update %s (row %s, by %s) is not in the bank: "
                                        "row holds %r" % (token, where, who,
                                                          row and row.get("c")))
                elif token not in questions:
                    problems.append("saved append %s (by %s) is not in the bank" % (token, who))
        counts = {}
        for r in refused:
            counts[r[4]] = counts.get(r[4], 0) + 1
        result = {
            "scenario": self.name, "fs": self.fs, "saved": len(saved), "refused": len(refused),
            "missing": sum(1 for p in problems if "is not in the bank" in p),
            "refusal_counts": counts,
            "rows": len(rows), "problems": problems, "work": self.rig.work,
            "post_ms": sorted(s[4] for s in saved),
            "refusals": sorted({r[4] for r in refused}),
            "marks": [what for _, what in self.marks],
            "server_port": self.server.port,
            "mark_port": self.marker.port if self.marker else None,
            "seed": self.seed, "delay_ms": self.delay_ms,
            "opened_ms": sorted(int(l.split()[2]) for w in self.everyone() for l in w.lines()
                                if l.startswith("OPENED ")),
        }
        result.update(self.extra)
        return result

    extra = {}
