"""What happens during a lesson (a crash, a freeze, a cut, a pause of the server...)
and the scenarios that pair a lesson with one."""

import hashlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import time

from .common import TABLE, UNPLAIN, run


def watch_first_save(lesson, exclude, seconds):
    """Polls the survivors' logs; seconds until one of them saves a new write."""
    before = {w.name: sum(1 for l in w.lines() if l.startswith("SAVED"))
              for w in lesson.everyone() if w not in exclude}
    t0 = time.time()
    while time.time() - t0 < seconds:
        for w in lesson.everyone():
            if w in exclude:
                continue
            if sum(1 for l in w.lines() if l.startswith("SAVED")) > before[w.name]:
                return time.time() - t0
        if not any(w.running() for w in lesson.everyone() if w not in exclude):
            return None
        time.sleep(0.1)
    return None


def pick_in_write(lesson, victim, seconds=60):
    """Waits until `victim` is inside a write; False if that never came."""
    return lesson.wait_for(lambda: lesson.in_write(victim), seconds, 0.02)


def ev_kill(lesson, when=None):
    victim = lesson.guests[0]
    if not lesson.wait_for(lambda: any(l.startswith("SAVED") for l in victim.lines()), 120):
        lesson.mark("the victim never saved a write")
    if when is None:
        # Inside a write: the lock is taken a moment after the call begins.
        pick_in_write(lesson, victim)
        time.sleep(random.uniform(0, 0.3))
    else:
        time.sleep(when)
    lesson.mark("kill %s (inside a write: %s)" % (victim.name, lesson.in_write(victim)))
    victim.kill()
    waited = watch_first_save(lesson, [victim], 120)
    lesson.extra = {"resumed_after_s": None if waited is None else round(waited, 1)}
    limit = lesson.server.limit + 5 + 10  # the lease, the lock wait, a write in emulation
    if waited is not None and waited > limit:
        lesson.extra["failure"] = "others waited %.1f s after the machine died (limit %d s)" % (
            waited, limit)


def ev_freeze(lesson, seconds=40):
    victim = lesson.guests[0]
    lesson.wait_for(lambda: any(l.startswith("SAVED") for l in victim.lines()), 120)
    pick_in_write(lesson, victim)
    lesson.mark("freeze %s inside a write: %s" % (victim.name, lesson.in_write(victim)))
    victim.signal(signal.SIGSTOP)
    waited = watch_first_save(lesson, [victim], seconds)
    time.sleep(max(0, seconds - (waited or seconds)))
    lesson.mark("resume %s" % victim.name)
    victim.signal(signal.SIGCONT)
    lesson.extra = {"others_saved_after_s": None if waited is None else round(waited, 1)}


def ev_cut(lesson, seconds=30):
    victim = lesson.guests[0]
    lesson.wait_for(lambda: any(l.startswith("SAVED") for l in victim.lines()), 120)
    pick_in_write(lesson, victim)
    lesson.mark("cut the network of %s (inside a write: %s)" % (victim.name,
                                                                lesson.in_write(victim)))
    victim.hmp("set_link net0 off")
    waited = watch_first_save(lesson, [victim], seconds)
    time.sleep(max(0, seconds - (waited or seconds)))
    lesson.mark("restore the network of %s" % victim.name)
    victim.hmp("set_link net0 on")
    lesson.extra = {"others_saved_after_s": None if waited is None else round(waited, 1)}


def ev_restart(lesson):
    lesson.wait_for(lambda: sum(l.startswith("SAVED") for g in lesson.guests
                                for l in g.lines()) >= 4, 120)
    lesson.mark("stop the server")
    lesson.server.stop()
    time.sleep(3)
    lesson.server.start()
    lesson.mark("server started again")


class JetUser:
    """Access on the teacher's PC has the bank open: its entry in chose.ldb and its lock,
    held by a process on the server's disk for as long as this lives."""

    def __init__(self, lesson):
        ldb = os.path.join(lesson.export, "chose.ldb")
        with open(ldb, "wb") as f:
            f.write(b"TEACHER-PC".ljust(32, b"\0") + b"Admin".ljust(32, b"\0"))
        os.chmod(ldb, 0o666)
        self.holder = subprocess.Popen([lesson.rig.lock_holder, ldb, "posix", "0x10000001", "1"],
                                       stdout=subprocess.PIPE, text=True)
        self.locked = self.holder.stdout.readline().strip() == "locked"

    def leave(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.leave()


def ev_jet_user(lesson, seconds=8):
    """Access on the teacher's PC opens the bank: an entry in chose.ldb and its lock."""
    lesson.wait_for(lambda: sum(l.startswith("SAVED") for g in lesson.guests
                                for l in g.lines()) >= 4, 120)
    with JetUser(lesson) as jet:
        if not jet.locked:
            lesson.extra = {"jet": "the lock holder could not lock chose.ldb"}
            return
        lesson.mark("a Jet user (TEACHER-PC, Admin) holds its place in chose.ldb")
        time.sleep(2)  # writes already past the check may finish
        saved = lambda: sum(l.startswith("SAVED") for w in lesson.everyone() for l in w.lines())
        before = saved()
        time.sleep(seconds)
        during = saved() - before
    lesson.mark("the Jet user left")
    after = saved()
    time.sleep(seconds)  # a lock file left behind with no lock held stops nothing
    resumed = saved() - after
    refusals = [l for w in lesson.everyone() for l in w.lines()
                if l.startswith("REFUSED") and "TEACHER-PC" in l]
    lesson.extra = {"saved_while_jet_user_in": during, "refusals_naming_the_user": len(refusals),
                    "saved_after_it_left": resumed}
    if during or not refusals or not resumed:
        lesson.extra["failure"] = (
            "%d writes saved while a Jet user was in, %d refusals named it, %d saved in the %d s "
            "after it left" % (during, len(refusals), resumed, seconds))


def cut_off_save(lesson, row=5):
    """The state a save cut off at its commit point leaves: the bank written whole, its
    journal still standing. Made on the server's disk from `examdb update` of a copy (its
    journal holding what the bank held of each page the update changed); the bank is written
    in place, as a writer would, since the PCs may hold it open. Returns the bank's bytes
    before the save."""
    with open(lesson.bank, "rb") as f:
        before = f.read()
    copy = os.path.join(lesson.rig.work, "cut-off.mdb")
    with open(copy, "wb") as f:
        f.write(before)
    run([lesson.rig.examdb, "update", copy, TABLE, "--where", "ID=%d" % row, "--set",
         "c=teacher-cut-off", "--set", "d=teacher-cut-off"])
    with open(copy, "rb") as f:
        after = f.read()
    ps = 4096
    changed = [n for n in range(len(before) // ps)
               if before[n * ps:(n + 1) * ps] != after[n * ps:(n + 1) * ps]]
    j = b"MDBJRNL1" + struct.pack("<IQI", ps, len(before), len(changed))
    for n in changed:
        j += struct.pack("<I", n) + before[n * ps:(n + 1) * ps]
    h = 2166136261
    for b in j:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    j += struct.pack("<I", h)
    journal = lesson.bank + "-journal"
    with open(journal, "wb") as f:
        f.write(j)
        os.fsync(f.fileno())
    os.chmod(journal, 0o666)
    with open(lesson.bank, "r+b") as f:
        f.write(after)
        f.truncate(len(after))
        os.fsync(f.fileno())
    return before, len(changed)


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return None


def ev_jet_journal(lesson):
    """A save was cut off and left its journal, and the teacher's Access opened the bank
    before anyone put it back. Each PC's opening (as the window opens it), `examdb check`
    and `examdb export` refuse in one sentence naming the teacher's machine and user, and
    leave the bank and the journal byte for byte; once Access is closed, a PC's opening
    puts the bank back as it was before the save."""
    journal = lesson.bank + "-journal"
    steps = [("open", "classroom_driver open /mnt/bank/chose.mdb --writer %sr 2>&1"),
             ("check", "examdb check /mnt/bank/chose.mdb 2>&1"),
             ("export", "examdb export /mnt/bank/chose.mdb " + TABLE + " 2>&1 >/dev/null")]
    failures, seen = [], {}

    def step(g, name, command):
        out = g.ask("%s; echo RC=$?" % (command % g.name if "%s" in command else command),
                    seconds=90)
        m = re.findall(r"RC=(\d+)", out)
        rc = int(m[-1]) if m else None
        said = [l for l in out.splitlines()
                if l.strip() and "RC=" not in l and "__RIG_END" not in l]
        seen["%s %s" % (g.name, name)] = (rc, said[-1][:300] if said else "")
        return rc, out

    with JetUser(lesson) as jet:
        if not jet.locked:
            lesson.extra = {"failure": "the lock holder could not lock chose.ldb"}
            return
        lesson.mark("a Jet user (TEACHER-PC, Admin) holds its place in chose.ldb")
        before, pages = cut_off_save(lesson)
        left = (digest(lesson.bank), digest(journal))
        lesson.mark("a save cut off at its commit point: %d pages in its journal" % pages)
        for g in lesson.guests:
            for name, command in steps:
                rc, out = step(g, name, command)
                if rc in (None, 0) or "TEACHER-PC (user Admin)" not in out or (
                        "cut off" not in out):
                    failures.append("%s %s was not refused naming the Jet user (rc %s)" % (
                        g.name, name, rc))
                if UNPLAIN.search(out.split("\n", 1)[-1]):
                    failures.append("%s %s: not in plain words" % (g.name, name))
        if (digest(lesson.bank), digest(journal)) != left:
            failures.append("the bank or its journal changed while the Jet user was in")
    lesson.mark("the Jet user left")
    for g in lesson.guests:
        rc, _ = step(g, "open after",
                     "classroom_driver open /mnt/bank/chose.mdb --writer %sr2 2>&1")
        if rc != 0:
            failures.append("%s could not open the bank once the Jet user had left" % g.name)
    if os.path.exists(journal):
        failures.append("the journal still stands after the Jet user left")
    if digest(lesson.bank) != hashlib.sha256(before).hexdigest():
        failures.append("the bank was not put back as it was before the cut-off save")
    for g in lesson.guests:
        g.ask("touch /tmp/rig-done")
    lesson.extra = {"said": seen}
    if failures:
        lesson.extra["failure"] = "; ".join(failures)


# A machine of the jet-journal lesson waits, its job done by the rig through its shell.
JET_JOURNAL_JOB = ["n=0; until [ -e /tmp/rig-done ]; do n=$((n+1)); [ $n -ge 3000 ] && break; "
                   "sleep 0.2; done"]


def ev_class(lesson, seconds=900):
    """Seconds from "go" until each client showed its first question, as its line reached
    this machine (polled every quarter second)."""
    t0 = time.time()
    total = sum(len(w.writers) for w in lesson.guests)
    shown = {}
    while time.time() - t0 < seconds and len(shown) < total:
        for g in lesson.guests:
            for line in g.lines():
                # Whole lines only: the serial port's file grows a character at a time.
                m = re.match(r"OPENED (\S+) \d+$", line)
                if m:
                    shown.setdefault(m.group(1), time.time() - t0)
        if not any(g.running() for g in lesson.guests):
            break
        time.sleep(0.25)
    lesson.mark("%d of %d clients show their first question" % (len(shown), total))
    lesson.extra = {"shown_s": sorted(round(v, 2) for v in shown.values())}


# What a guest's kernel says of its file server: the SMB client giving up on it and making
# its session anew, the NFS client waiting on it, its lease or its locks.
CLIENT_WORDS = re.compile(r"not responded|Reconnecting|not responding|server \S+ OK|"
                          r"reconnect|lease|expired|lost lock|reclaim", re.I)
GUEST_VIEW = ("cat /proc/locks; cat /proc/fs/cifs/DebugData 2>/dev/null | head -60; "
              "cat /proc/fs/cifs/Stats 2>/dev/null | head -20; "
              "for t in /proc/[0-9]*/task/[0-9]*; do c=$(cat $t/comm); case $c in "
              "classroom_driv*|examdb) echo \"$t $c $(cat $t/wchan)\"; cat $t/stack; "
              "ls -l /proc/${t%/task/*}/fd 2>/dev/null | grep bank;; esac; done")
RESUME_LIMIT = 120  # seconds after a stall's end that the rig waits for saves to resume
BLOCKED_LIMIT = 150  # seconds without a save from any machine after the stalls: blocked


def guest_saves(g):
    return sum(1 for l in g.lines() if l.startswith("SAVED"))


def guest_done(g):
    lines = g.lines()
    return not g.running() or all("DONE " + w in lines for w in g.writers)


class ConsoleWatch:
    """New lines of the guests' consoles that tell of the server, with the time this
    machine first saw each."""

    def __init__(self, lesson):
        self.lesson, self.seen, self.said = lesson, {}, []
        self.poll(record=False)

    def poll(self, record=True):
        for g in self.lesson.guests:
            try:
                with open(g.console, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
            except FileNotFoundError:
                continue
            lines = [l.strip() for l in text.splitlines() if CLIENT_WORDS.search(l)]
            for line in lines[self.seen.get(g.name, 0):]:
                if record:
                    self.said.append((time.time(), g.name, line))
            self.seen[g.name] = len(lines)

    def since(self, t0):
        return [(round(t - t0, 1), who, line) for t, who, line in self.said if t >= t0]


def lock_view(lesson, why):
    """Who holds what on the bank, as the server sees it (smbstatus) and the server's
    kernel (/proc/locks, the bank's inode), appended to the lesson's locks.log."""
    views = getattr(lesson, "lock_views", 0)
    if views >= 6:
        return
    lesson.lock_views = views + 1
    out = ["== %s %s" % (time.strftime("%H:%M:%S"), why)]
    if lesson.fs == "smb":
        r = run(["smbstatus", "-s", lesson.server.conf, "-L", "-B"], check=False, timeout=30)
        out.append(r.stdout)
    # The server's connections as this machine's kernel sees them: a queue that grows on the
    # server's side (Recv-Q) tells a server that stopped reading from a guest's connection,
    # one on QEMU's side (the guests' user network) a guest that stopped taking its answers.
    if shutil.which("ss"):
        r = run(["ss", "-tnpi", "( sport = :%d or dport = :%d )" % (lesson.server.port,
                                                                    lesson.server.port)],
                check=False, timeout=30)
        out.append(r.stdout)
    try:
        ino = os.stat(lesson.bank).st_ino
        with open("/proc/locks") as f:
            out += [l.rstrip() for l in f if (":%d " % ino) in l]
    except OSError as e:
        out.append("/proc/locks: %s" % e)
    # Each machine's own view: its client's locks and open files, and where its threads wait.
    for g in lesson.guests:
        if g.running():
            out.append("-- %s" % g.name)
            out.append(g.ask(GUEST_VIEW))
    with open(os.path.join(lesson.rig.work, "locks.log"), "a") as f:
        f.write("\n".join(out) + "\n")


def ev_pause(lesson, seconds, stalls=2, gap_s=(4.0, 10.0), first_after=4):
    """The file server stops answering (every process of it stopped) for `seconds`,
    `stalls` times, each at a random moment (from the lesson's seed) `gap_s` after the
    writers are going again; then watches how long until each machine saves again."""
    rng = random.Random(lesson.seed + 1)
    watch = ConsoleWatch(lesson)
    lesson.wait_for(lambda: sum(guest_saves(g) for g in lesson.guests) >= first_after, 240)
    found = []
    for i in range(stalls):
        time.sleep(rng.uniform(*gap_s))
        if all(guest_done(g) for g in lesson.guests):
            lesson.mark("stall %d: the writers had finished" % (i + 1))
            break
        inside = [w.name for w in lesson.everyone() if lesson.in_write(w)]
        lesson.mark("stall %d: the server stops answering for %g s (in a write: %s)"
                    % (i + 1, seconds, " ".join(inside) or "none"))
        t0 = time.time()
        lesson.server.pause()
        try:
            while time.time() - t0 < seconds:
                watch.poll()
                time.sleep(min(0.1, max(0.0, seconds - (time.time() - t0))))
        finally:
            lesson.server.resume()
        t1 = time.time()
        lesson.mark("stall %d: the server answers again" % (i + 1))
        base = {g.name: guest_saves(g) for g in lesson.guests}
        resumed, viewed = {}, False
        while time.time() - t1 < RESUME_LIMIT:
            watch.poll()
            for g in lesson.guests:
                if g.name not in resumed and guest_saves(g) > base[g.name]:
                    resumed[g.name] = round(time.time() - t1, 1)
            waiting = [g for g in lesson.guests if g.name not in resumed and not guest_done(g)]
            if not waiting:
                break
            if not viewed and time.time() - t1 > 20:
                lock_view(lesson, "stall %d: no save from %s 20 s after the stall's end" % (
                    i + 1, " ".join(g.name for g in waiting)))
                viewed = True
            time.sleep(0.1)
        said = watch.since(t0)
        reconnect = [t for t, _, line in said if "Reconnecting" in line]
        found.append({
            "stall_s": seconds, "in_write": inside,
            "first_resumed_s": min(resumed.values()) if resumed else None,
            "all_resumed_s": (max(resumed.values()) if resumed and all(
                g.name in resumed or guest_done(g) for g in lesson.guests) else None),
            "resumed_s": resumed,
            "reconnecting_after_s": min(reconnect) if reconnect else None,
            "client_said": said[:40],
        })
        lesson.mark("stall %d: saves resumed after %s s (first machine), %s s (every machine)"
                    % (i + 1, found[-1]["first_resumed_s"], found[-1]["all_resumed_s"]))
    # The rest of the lesson: the longest time no machine saved while one had writers left,
    # and the server's view of the locks when that grows long.
    longest, last, t_last = 0.0, sum(guest_saves(g) for g in lesson.guests), time.time()
    end, blocked = time.time() + lesson.timeout, None
    while time.time() < end and not all(guest_done(g) for g in lesson.guests):
        watch.poll()
        now_saved = sum(guest_saves(g) for g in lesson.guests)
        if now_saved != last:
            last, t_last = now_saved, time.time()
        gap = time.time() - t_last
        if gap > longest:
            longest = gap
            if gap > 20 and int(gap) % 30 == 21:
                lock_view(lesson, "no save for %.0f s after the stalls" % gap)
        if gap > BLOCKED_LIMIT:
            # Bounded: the class is blocked; the lesson ends here and is judged as it stands.
            blocked = round(gap, 1)
            lesson.mark("no machine saved for %.0f s: blocked; the writers are stopped" % gap)
            for w in lesson.everyone():
                w.stop()
            break
        time.sleep(0.2)
    lesson.extra = {"stalls": found, "longest_without_save_after_s": round(longest, 1),
                    "blocked_after_s": blocked,
                    "client_said_after": watch.since(t1 if found else 0)[:40]}
    if blocked:
        lesson.extra["failure"] = "blocked: no machine saved for %.0f s after the stalls" % blocked
    for n, st in enumerate(found):
        limit = RESUME_LIMIT if st["first_resumed_s"] is None else None
        if limit:
            lesson.extra["failure"] = "no machine saved within %d s of stall %d's end" % (
                RESUME_LIMIT, n + 1)


# The stalls, from the clients' own limits (measured on the rig; docs/classroom.md): a blink;
# past the SMB client's reconnect (it gives up on a server silent for three echo intervals
# and makes its session anew: echo_interval=5 on the rig's mounts, "Reconnecting" 15-20 s in);
# past the NFS lease (15 s) and two of the SMB client's reconnects.
PAUSES = {"pause-short": 1, "pause-reconnect": 25, "pause-lease": 40}
PAUSE_LESSON = dict(per_machine=3, host_writers=2, count=100, interval_ms=300,
                    smb_mount_options="echo_interval=5", kernel_args="loglevel=6", timeout=420)


SCENARIOS = {
    # name: (lesson keywords, event)
    "quiet": (dict(), None),
    "kill": (dict(per_machine=2, host_writers=0, count=16, interval_ms=200), ev_kill),
    "kill-server-disk": (dict(per_machine=1, host_writers=2, count=16, interval_ms=200),
                         ev_kill),
    "freeze": (dict(per_machine=1, host_writers=2, count=24, interval_ms=300), ev_freeze),
    "cut": (dict(per_machine=1, host_writers=1, count=24, interval_ms=300), ev_cut),
    "restart": (dict(per_machine=2, count=20, interval_ms=300), ev_restart),
    "server-disk": (dict(per_machine=2, host_writers=2, count=16, interval_ms=200), None),
    "jet-user": (dict(per_machine=2, count=60, interval_ms=300), ev_jet_user),
    "jet-journal": (dict(per_machine=0, host_writers=0, job=JET_JOURNAL_JOB), ev_jet_journal),
    "load": (dict(per_machine=4, host_writers=0, count=20, interval_ms=0, append_every=5),
             None),
}
for _name, _seconds in PAUSES.items():
    SCENARIOS[_name] = (PAUSE_LESSON, lambda lesson, s=_seconds: ev_pause(lesson, s))
