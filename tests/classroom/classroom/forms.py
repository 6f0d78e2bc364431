"""The rig and its forms: bench, wire, class and pause lessons with their figures."""

import csv
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from . import wire
from .common import CLASS_GUEST_MEM, Skip, TABLE, log, run
from .guest_image import build_initramfs, cache_dir, fetch_kernel
from .lesson import Lesson
from .events import PAUSE_LESSON, SCENARIOS, ev_class, ev_pause

# The rig's command line, which the pause form runs once for each of its lessons.
ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "rig.py")


class Rig:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.examdb = os.path.join(self.build, "tools", "examdb", "examdb")
        self.driver = os.path.join(self.build, "tests", "classroom", "classroom_driver")
        self.index_check = os.path.join(self.build, "tests", "classroom", "classroom_index_check")
        self.lock_holder = os.path.join(self.build, "tests", "examdb", "lock_holder")
        self.fixture_bank = os.path.join(args.fixtures, "banks", "jet4-1000-questions.mdb")
        self.runs = os.path.join(self.build, "classroom-runs")
        self.delay_ms = 0  # added by a Relay to each round trip of every lesson
        os.makedirs(self.runs, exist_ok=True)
        self.work = None

    def prepare(self):
        missing = [t for t in ("qemu-system-x86_64", "smbd", "smbpasswd", "ganesha.nfsd",
                               "busybox", "cpio", "depmod", "modprobe", "mdb-export")
                   if not shutil.which(t)]
        if missing:
            raise Skip("missing programs: %s (run scripts/install-deps as root)"
                       % " ".join(missing))
        if not os.path.exists("/usr/lib/x86_64-linux-gnu/ganesha/libfsalvfs.so"):
            raise Skip("nfs-ganesha's VFS back end (nfs-ganesha-vfs) is not installed")
        if os.geteuid() != 0:
            raise Skip("the file servers must run as root (to serve files of any owner)")
        for tool in (self.index_check, self.lock_holder):
            if not os.access(tool, os.X_OK):
                raise Skip("missing %s: build the targets of scripts/classroom" % tool)
        cache = cache_dir(self.build)
        kroot, version = fetch_kernel(cache)
        self.vmlinuz = os.path.join(kroot, "boot", "vmlinuz-" + version)
        self.initramfs = build_initramfs(self.build, cache, kroot, version)

    def lesson(self, scenario, fs, event=None, **override):
        kw, default = SCENARIOS.get(scenario, ({}, None))
        event = event or default
        kw = dict(kw, **override)
        lesson = Lesson(self, fs, scenario, **kw)
        t0 = time.time()
        result = lesson.run(event)
        result["seconds"] = round(time.time() - t0, 1)
        if result.get("failure"):
            result["problems"].append(result["failure"])
        with open(os.path.join(lesson.rig.work, "result.json"), "w") as f:
            json.dump(result, f, indent=1, ensure_ascii=False)
        status = "ok" if not result["problems"] else "FAILED"
        log("%s %s: %s, %d saved, %d refused, %.0f s%s" % (
            fs, scenario, status, result["saved"], result["refused"], result["seconds"],
            "".join("\n    - " + p for p in result["problems"][:20])))
        if lesson.extra:
            log("  " + ", ".join("%s=%s" % kv for kv in lesson.extra.items()))
        if result["refusals"]:
            log("  refusals seen: " + " | ".join(result["refusals"][:5]))
        return result


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p * (len(values) - 1))))] if values else None


def bench(rig, over):
    """The figures of bench/README.md; every lesson is also judged as a scenario is."""
    bank = os.path.join(rig.runs, "bank-50.mdb")
    csv_path = bank + ".csv"
    with open(csv_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["question", "a", "b", "c", "d", "answer"])
        for i in range(1, 51):
            w.writerow(["第%d题：下列哪一项是正确的？" % i] + ["选项%s%d" % (x, i) for x in "甲乙丙丁"]
                       + ["ABCD"[(i - 1) % 4]])
    if os.path.exists(bank):
        os.remove(bank)
    run([rig.examdb, "import", bank, TABLE, csv_path])
    results, figures = [], {}
    for fs in ("smb", "nfs"):
        o = dict(over) if fs == "smb" else {}
        alone = rig.lesson("quiet", fs, machines=1, per_machine=1, bank=bank, mode="open", **o)
        klass = rig.lesson("quiet", fs, machines=3, per_machine=10, bank=bank, mode="open", **o)
        posts = rig.lesson("quiet", fs, machines=2, per_machine=3, count=10, interval_ms=3000,
                           **o)
        kills = [rig.lesson("kill", fs, **o) for _ in range(3)]
        results += [alone, klass, posts] + kills
        figures[fs] = {
            "open_alone_ms": alone["opened_ms"],
            "open_30_max_ms": max(klass["opened_ms"] or [0]),
            "open_30_median_ms": percentile(klass["opened_ms"], 0.5),
            "open_30_clients": len(klass["opened_ms"]),
            "posts_saved": posts["saved"], "posts_refused": posts["refused"],
            "post_median_ms": percentile(posts["post_ms"], 0.5),
            "post_p95_ms": percentile(posts["post_ms"], 0.95),
            "post_max_ms": max(posts["post_ms"] or [0]),
            "resumed_after_death_s": [k.get("resumed_after_s") for k in kills],
        }
    log("figures: " + json.dumps(figures, indent=1))
    with open(os.path.join(rig.runs, "bench.json"), "w") as f:
        json.dump(figures, f, indent=1)
    return results


WIRE_PHASES = [("open", "open, first question"), ("post", "one post (update)"),
               ("post2", "the next post (update)"), ("examdb", "`examdb update` (one row)")]


def wire_lessons(rig, over, delays=(0,)):
    """One PC, one client: open, a post, an examdb update, over SMB and NFS; each phase's
    requests and round trips read from a capture of the server's port (wire.py). With a
    delay the guests go through a Relay adding it to each round trip."""
    results, figures = [], {}
    for delay, fs in [(d, fs) for d in delays for fs in ("smb", "nfs")]:
        o = dict(over) if fs == "smb" else {}
        result = rig.lesson("quiet", fs, machines=1, per_machine=1, mode="wire",
                            delay_ms=delay, **o)
        results.append(result)
        pcap = os.path.join(result["work"], "wire.pcap")
        try:
            found = wire.analyse(pcap, result["server_port"], result["mark_port"], delay / 1000)
        except (OSError, ValueError, struct.error) as e:
            result["problems"].append("capture not read: %s" % e)
            continue
        missing = [p for p, _ in WIRE_PHASES if p not in found]
        if missing:
            result["problems"].append("no markers on the wire for " + ", ".join(missing))
        figures.setdefault("%s +%g ms" % (fs, delay), {p: found[p] for p, _ in WIRE_PHASES
                                                        if p in found})
        figures["%s +%g ms" % (fs, delay)]["driver"] = {"opened_ms": result["opened_ms"],
                                                         "post_ms": result["post_ms"]}
        for p, title in WIRE_PHASES:
            if p in found:
                f = found[p]
                log("%s +%g ms %s: %d requests, %d round trips (%d as the client waits) in %s "
                    "ms; under the write lock %d, %d (%d), held %s ms (unanswered %d)" % (
                        fs, delay, title, f["requests"], f["round_trips"],
                        f["client_round_trips"], f["span_ms"], f["requests_locked"],
                        f["round_trips_locked"], f["client_round_trips_locked"],
                        f["lock_held_ms"], f["unanswered"]))
                log("  all: %s" % f["by_request"])
                log("  under the lock: %s" % f["by_request_locked"])
    with open(os.path.join(rig.runs, "wire.json"), "w") as f:
        json.dump(figures, f, indent=1)
    return results


def class_lesson(rig, over, fs, machines, per_machine, posts, interval_s, pause_s=0):
    """A lesson of machines x per_machine clients on the 1,000-question bank: all open at
    once, then each posts `posts` times at random moments about interval_s apart. The
    lock's holds are read from a capture of the server's port (wire.holds). With pause_s,
    the server stops answering once for that long, at a random moment of the posting."""
    event, extra = ev_class, {}
    if pause_s:
        def event(lesson):
            ev_class(lesson)
            shown = lesson.extra
            ev_pause(lesson, pause_s, stalls=1, gap_s=(10.0, 60.0), first_after=20)
            lesson.extra = dict(shown, **lesson.extra)
        extra = dict(smb_mount_options=PAUSE_LESSON["smb_mount_options"],
                     kernel_args=PAUSE_LESSON["kernel_args"])
    result = rig.lesson("class", fs, event=event, machines=machines,
                        per_machine=per_machine, count=posts, interval_ms=interval_s * 1000,
                        mode="class", guest_mem=CLASS_GUEST_MEM,
                        timeout=600 + posts * interval_s * 2, **dict(over, **extra))
    fig, holds = class_figures(result, machines * per_machine, posts, interval_s)
    if pause_s:
        fig.update(pause_s=pause_s, stalls=result.get("stalls"), missing=result.get("missing"),
                   refusal_counts=result.get("refusal_counts"),
                   blocked_after_s=result.get("blocked_after_s"))
    log("class %s +%g ms: %s" % (fs, rig.delay_ms, json.dumps(fig)))
    result["class"] = fig
    with open(os.path.join(result["work"], "holds.json"), "w") as f:
        json.dump(holds, f)
    with open(os.path.join(rig.runs, "class.json"), "a") as f:
        f.write(json.dumps(fig) + "\n")
    return result


def class_figures(result, n, posts, interval_s):
    """The figures of a class lesson from its result and its capture; and the lock's holds."""
    shown = result.get("shown_s") or []
    fig = {"fs": result["fs"], "delay_ms": result["delay_ms"], "clients": n, "posts_each": posts,
           "interval_s": interval_s, "seed": result["seed"],
           "shown": len(shown), "shown_last_s": max(shown) if shown else None,
           "shown_median_s": percentile(shown, 0.5),
           "opened_engine_median_ms": percentile(result["opened_ms"], 0.5),
           "opened_engine_max_ms": max(result["opened_ms"] or [0]),
           "saved": result["saved"], "refused": result["refused"],
           "refusals": result["refusals"],
           "lost_or_damaged": sum(1 for p in result["problems"]
                                  if "not in the bank" in p or "half done" in p
                                  or p.startswith(("examdb check", "index search", "mdb-export"))),
           "problems": len(result["problems"]),
           "post_median_ms": percentile(result["post_ms"], 0.5),
           "post_p95_ms": percentile(result["post_ms"], 0.95),
           "post_max_ms": max(result["post_ms"] or [0]),
           "capture_dropped": result.get("capture_dropped")}
    lines = [l for g in glob.glob(os.path.join(result["work"], "pc*", "events.log"))
             for l in open(g, encoding="utf-8", errors="replace").read().splitlines()]
    for kind in ("open", "update", "append"):
        fig["refused_" + kind] = sum(1 for l in lines if l.startswith("REFUSED %s " % kind))
    fig["clients_failed"] = sum(1 for l in lines if l.startswith("FAILED "))
    pcap = os.path.join(result["work"], "wire.pcap")
    try:
        _, requests = wire.requests_of(pcap, result["server_port"])
    except (OSError, ValueError, struct.error) as e:
        result["problems"].append("capture not read: %s" % e)
        requests = []
    holds = wire.holds(requests, result["delay_ms"] / 1000)
    writes = [h for h in holds if h["wrote"]]
    if writes:
        start, end = writes[0]["from"], max(h["to"] for h in writes)
        held = sum(h["to"] - h["from"] for h in writes)
        # The busiest minute: a window of 60 s started at each hold.
        busiest = max(sum(max(0, min(h["to"], w["from"] + 60) - max(h["from"], w["from"]))
                          for h in writes) for w in writes) / 60
        fig.update({
            "post_holds": len(writes), "posting_s": round(end - start, 1),
            "posts_per_minute": round(len(writes) / (end - start) * 60, 1),
            "lock_held_share": round(held / (end - start), 3),
            "lock_held_share_busiest_minute": round(busiest, 3),
            "hold_median_ms": percentile([h["ms"] for h in writes], 0.5),
            "hold_p95_ms": percentile([h["ms"] for h in writes], 0.95),
            "hold_max_ms": max(h["ms"] for h in writes),
            "round_trips_locked_median": percentile([h["round_trips"] for h in writes], 0.5),
            "round_trips_locked_p95": percentile([h["round_trips"] for h in writes], 0.95),
            "client_round_trips_locked_median": percentile(
                [h["client_round_trips"] for h in writes], 0.5),
            "client_round_trips_locked_p95": percentile(
                [h["client_round_trips"] for h in writes], 0.95),
            "requests_locked_median": percentile([h["requests"] for h in writes], 0.5),
            "server_ms_locked_median": percentile([h["server_ms"] for h in writes], 0.5),
            "reader_holds": len(holds) - len(writes),
            "reader_hold_median_ms": percentile([h["ms"] for h in holds if not h["wrote"]], 0.5),
            "lock_held_share_with_readers": round(
                sum(max(0, min(h["to"], end) - max(h["from"], start)) for h in holds)
                / (end - start), 3),
            "unanswered": sum(1 for q in requests if not q["done"]),
            "lock_tries_refused": sum(1 for q in requests
                                      if q["lock"] == "exclusive" and q["done"] and not q["ok"]),
        })
    else:
        result["problems"].append("no post's hold of the write lock found on the wire")
    return fig, holds


def pause_figures(results):
    """Per file system and stall: lessons, saves reported and missing, refusals by sentence,
    and the time from each stall's end until the first and every machine saved again."""
    groups = {}
    for r in results:
        g = groups.setdefault("%s %s" % (r["fs"], r["scenario"]), {
            "fs": r["fs"], "scenario": r["scenario"], "lessons": 0, "failed": 0, "saved": 0,
            "missing": 0, "refused": 0, "refusals": {}, "first_resumed_s": [],
            "all_resumed_s": [], "not_resumed": 0, "reconnecting_after_s": [],
            "longest_without_save_after_s": [], "problems": []})
        g["lessons"] += 1
        g["failed"] += bool(r["problems"])
        g["saved"] += r["saved"]
        g["missing"] += r.get("missing", 0)
        g["refused"] += r["refused"]
        for k, n in r.get("refusal_counts", {}).items():
            g["refusals"][k] = g["refusals"].get(k, 0) + n
        for st in r.get("stalls", []):
            if st["first_resumed_s"] is None:
                g["not_resumed"] += 1
            else:
                g["first_resumed_s"].append(st["first_resumed_s"])
            if st["all_resumed_s"] is not None:
                g["all_resumed_s"].append(st["all_resumed_s"])
            if st["reconnecting_after_s"] is not None:
                g["reconnecting_after_s"].append(st["reconnecting_after_s"])
        g["longest_without_save_after_s"].append(r.get("longest_without_save_after_s"))
        g["problems"] += ["%s: %s" % (os.path.basename(r["work"]), p) for p in r["problems"][:5]]
    for g in groups.values():
        for k in ("first_resumed_s", "all_resumed_s", "reconnecting_after_s"):
            v = g[k]
            g[k] = {"median": percentile(v, 0.5), "max": max(v) if v else None, "n": len(v)}
    return groups


def pause_lessons(args, kinds, fss, repeat, parallel):
    """Pause lessons, `parallel` at a time, each in a rig process of its own (its own work
    folder, servers on ports of their own, guests of their own)."""
    jobs = [(k, fs) for _ in range(repeat) for k in kinds for fs in fss]
    outdir = tempfile.mkdtemp(prefix="pause.", dir=os.path.join(os.path.abspath(args.build),
                                                                "classroom-runs"))
    log("%d pause lessons, %d at a time; their results in %s" % (len(jobs), parallel, outdir))
    running, results, n = [], [], 0
    common = ["--build", args.build, "--fixtures", args.fixtures, "--oplocks", args.oplocks,
              "--delay-ms", args.delay_ms] + (["--mount-options", args.mount_options]
                                              if args.mount_options else [])
    deadline = time.time() + len(jobs) * 1500
    while (jobs or running) and time.time() < deadline:
        while jobs and len(running) < parallel:
            kind, fs = jobs.pop(0)
            n += 1
            out = os.path.join(outdir, "%03d-%s-%s" % (n, fs, kind))
            proc = subprocess.Popen([sys.executable, ENTRY, "one", kind, fs,
                                     "--json", out + ".json"] + common,
                                    stdout=open(out + ".log", "w"), stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
            running.append((proc, out, time.time()))
            time.sleep(2)  # the servers' free ports are picked one lesson at a time
        for item in list(running):
            proc, out, started = item
            if proc.poll() is None and time.time() - started > 1500:
                proc.terminate()
                proc.wait(timeout=60)
            if proc.poll() is not None:
                running.remove(item)
                try:
                    with open(out + ".json") as f:
                        results += json.load(f)
                except (OSError, ValueError):
                    log("lesson %s left no result; see %s.log" % (out, out))
                    results.append({"scenario": os.path.basename(out), "fs": "?", "saved": 0,
                                    "refused": 0, "problems": ["no result"], "work": out})
                else:
                    r = results[-1]
                    log("%s %s: %s, %d saved, %d missing, %d refused" % (
                        r["fs"], r["scenario"], "ok" if not r["problems"] else "FAILED",
                        r["saved"], r.get("missing", 0), r["refused"]))
        time.sleep(1)
    for proc, out, _ in running:
        proc.terminate()
        proc.wait(timeout=60)
    figures = pause_figures(results)
    log("pause figures: " + json.dumps(figures, indent=1, ensure_ascii=False))
    with open(os.path.join(outdir, "pause.json"), "w") as f:
        json.dump(figures, f, indent=1, ensure_ascii=False)
    return results
