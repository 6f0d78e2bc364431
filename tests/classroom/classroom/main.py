"""A classroom on one shared bank, on this machine alone.

Small Linux machines under QEMU (software emulation, Debian's cloud kernel unpacked from its
package, a busybox initramfs with examdb and the classroom driver) mount the bank's folder
from Samba and from nfs-ganesha, both started here and listening on 127.0.0.1 only; the
guests reach them as 10.0.2.2 through QEMU's user-mode network. Writers run in the guests
and on the server's own disk; after each scenario the bank is judged by readers that are
not ours (mdb-export) as well as by `examdb check`.

    rig.py short  --build BUILD --fixtures FIXTURES     both file systems: a quiet lesson, one crash,
                                                        a cut-off save under a Jet user
    rig.py long   --build BUILD --fixtures FIXTURES     every scenario, crashes many times
    rig.py bench  --build BUILD --fixtures FIXTURES     the figures of bench/README.md
    rig.py wire   --build BUILD --fixtures FIXTURES     requests and round trips on the wire
    rig.py class  --build BUILD --fixtures FIXTURES     a lesson of 255 PCs (--fs, --delay-ms)
    rig.py one SCENARIO FS ...                          one scenario (see SCENARIOS)

Exit status: 0 every scenario held, 1 one did not, 77 this machine cannot run the rig.
"""

import argparse
import json
import random
import signal

from .common import SKIP, Skip, log
from .events import PAUSES
from .forms import Rig, bench, class_lesson, pause_lessons, wire_lessons


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("form", choices=["short", "long", "bench", "wire", "one", "class",
                                     "pause"])
    ap.add_argument("rest", nargs="*", help="for 'one': SCENARIO FS [RUNS]")
    ap.add_argument("--build", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--oplocks", choices=["yes", "no"], default="no",
                    help="oplocks and leases on the Samba share: 'no' as docs/classroom.md "
                         "asks (the default), 'yes' as Samba has them unless told")
    ap.add_argument("--mount-options", default="",
                    help="more options for the guests' mounts, e.g. actimeo=0")
    ap.add_argument("--runs", type=int, default=5, help="the long form's crashes per file system")
    ap.add_argument("--json", help="write every result here")
    ap.add_argument("--kinds", default=",".join(PAUSES),
                    help="the pause form's stalls: " + ", ".join(PAUSES))
    ap.add_argument("--repeat", type=int, default=1,
                    help="the pause form's lessons per stall and file system")
    ap.add_argument("--parallel", type=int, default=1,
                    help="the pause form's lessons run at once, each in a rig of its own")
    ap.add_argument("--delay-ms", default="0",
                    help="added to each round trip between guests and server by a relay here "
                         "(half each way); the wire form takes a list, e.g. 0,1,5")
    ap.add_argument("--fs", default="smb,nfs", help="the class form's file systems")
    ap.add_argument("--machines", type=int, default=5, help="the class form's machines")
    ap.add_argument("--per-machine", type=int, default=51,
                    help="the class form's clients on each machine")
    ap.add_argument("--posts", type=int, default=4, help="the class form's posts per client")
    ap.add_argument("--interval-s", type=int, default=60,
                    help="the class form's mean time between a client's posts")
    ap.add_argument("--pause-s", type=int, default=0,
                    help="the class form: the server stops answering once for this long")
    args = ap.parse_args()

    def stopped(signum, frame):
        raise SystemExit("classroom rig stopped by signal %d" % signum)

    # Stopped from outside (ctest's timeout, kill): the lessons' finally blocks stop the
    # guests and the servers.
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    rig = Rig(args)
    try:
        rig.prepare()
    except Skip as e:
        print("classroom rig skipped: %s" % e, flush=True)
        return SKIP
    delays = [float(d) for d in args.delay_ms.split(",")]
    if len(delays) > 1 and args.form != "wire":
        ap.error("only the wire form takes several delays")
    over = {"oplocks": args.oplocks == "yes"}
    mount = {"mount_options": args.mount_options} if args.mount_options else {}
    if args.form != "wire":
        rig.delay_ms = delays[0]
    results = []

    def one(scenario, fs):
        o = dict(over, **mount) if fs == "smb" else dict(mount)
        results.append(rig.lesson(scenario, fs, **o))

    if args.form == "short":
        for fs in ("smb", "nfs"):
            one("quiet", fs)
            one("kill", fs)
            one("jet-journal", fs)
    elif args.form == "long":
        for fs in ("smb", "nfs"):
            for scenario in ("quiet", "server-disk", "freeze", "cut", "restart", "load",
                             "jet-user", "jet-journal"):
                one(scenario, fs)
            for _ in range(args.runs):
                one(random.choice(["kill", "kill-server-disk"]), fs)
            for scenario in PAUSES:
                one(scenario, fs)
    elif args.form == "one":
        if len(args.rest) < 2:
            ap.error("one SCENARIO FS [RUNS]")
        for _ in range(int(args.rest[2]) if len(args.rest) > 2 else 1):
            one(args.rest[0], args.rest[1])
    elif args.form == "bench":
        results = bench(rig, over) + wire_lessons(rig, over)
    elif args.form == "wire":
        results = wire_lessons(rig, over, delays)
    elif args.form == "pause":
        results = pause_lessons(args, args.kinds.split(","), args.fs.split(","), args.repeat,
                                args.parallel)
    elif args.form == "class":
        for fs in args.fs.split(","):
            results.append(class_lesson(rig, dict(over, **mount) if fs == "smb" else mount,
                                        fs, args.machines, args.per_machine, args.posts,
                                        args.interval_s, args.pause_s))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    bad = [r for r in results if r["problems"]]
    log("%d of %d scenarios held" % (len(results) - len(bad), len(results)))
    return 1 if bad else 0
