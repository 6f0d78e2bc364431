#!/usr/bin/env python3
"""A classroom on one shared bank, on this machine alone.

Small Linux machines under QEMU (software emulation, Debian's cloud kernel unpacked from its
package, a busybox initramfs with examdb and the classroom driver) mount the bank's folder
from Samba and from nfs-ganesha, both started here and listening on 127.0.0.1 only; the
guests reach them as 10.0.2.2 through QEMU's user-mode network. Writers run in the guests
and on the server's own disk; after each scenario the bank is judged by readers that are
not ours (mdb-export) as well as by `examdb check`.

    rig.py short  --build BUILD --fixtures FIXTURES     both file systems: a quiet lesson, one crash
    rig.py long   --build BUILD --fixtures FIXTURES     every scenario, crashes many times
    rig.py bench  --build BUILD --fixtures FIXTURES     the figures of bench/README.md
    rig.py wire   --build BUILD --fixtures FIXTURES     requests and round trips on the wire
    rig.py class  --build BUILD --fixtures FIXTURES     a lesson of 255 PCs (--fs, --delay-ms)
    rig.py one SCENARIO FS ...                          one scenario (see SCENARIOS)

Exit status: 0 every scenario held, 1 one did not, 77 this machine cannot run the rig.
"""

import argparse
import csv
import glob
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import struct
import threading
import time

import wire

SKIP = 77
GUEST_MEM = "256"
CLASS_GUEST_MEM = "1024"  # 51 clients of the 1,000-question bank on one machine
CLASS_BANK_ROWS = 1000  # the fixture bank's questions, IDs 1 to 1000
KERNEL_PACKAGE = "linux-image-cloud-amd64"
NFS_LEASE = 15  # seconds; ganesha's default is 90
# Modules the guests load, in order; their dependencies come along.
GUEST_MODULES = [
    "virtio_pci", "virtio_net",
    "aead", "ctr", "ghash_generic", "gf128mul", "cmac", "ccm", "gcm", "ecb", "sha512_generic",
    "cifs_md4", "cifs_arc4",
    "cifs", "nfsv4",
]
# Code pages the engine asks iconv for (mdb/runtime.cpp and format/codec.cpp).
GCONV_MODULES = ["UTF-16.so", "CP1250.so", "CP1251.so", "CP1252.so", "CP1253.so", "CP1254.so",
                 "CP1255.so", "CP1256.so", "CP1257.so", "CP1258.so", "CP932.so", "GBK.so",
                 "UHC.so", "BIG5.so"]
TABLE = "123"
WIRE_EXAMDB_ROW = 500  # the wire lesson's writer posts to rows 1 and 2
TOKEN = re.compile(r"^[a-z0-9]+-\d{4}$")
# Messages a student should never see: a system call's bare words, or a lock blamed on
# "this machine" when the holder may sit at another PC.
UNPLAIN = re.compile(r"Invalid argument|Input/output error|Stale file handle|Bad file "
                     r"descriptor|Resource temporarily|No locks available|Host is down|Operation not "
                     r"permitted|Permission denied|errno|on this machine")


class Skip(Exception):
    pass


def log(*words):
    print("[rig %s]" % time.strftime("%H:%M:%S"), *words, flush=True)


def run(cmd, **kw):
    kw.setdefault("check", True)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 600)
    return subprocess.run(cmd, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the guest's kernel and initramfs ----

def cache_dir(build):
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(build, "classroom-cache")
    d = os.path.join(base, "exam-classroom")
    os.makedirs(d, exist_ok=True)
    return d


def fetch_kernel(cache):
    """Debian's cloud kernel, downloaded once and unpacked, never installed."""
    done = os.path.join(cache, "kernel", "ready")
    root = os.path.join(cache, "kernel", "root")
    if os.path.exists(done):
        return root, open(done).read().strip()
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        raise Skip("no apt-get/dpkg-deb to fetch Debian's cloud kernel")
    deps = run(["apt-cache", "depends", KERNEL_PACKAGE], check=False).stdout
    if "Depends:" not in deps and os.geteuid() == 0:
        run(["apt-get", "update", "-qq"], check=False)
        deps = run(["apt-cache", "depends", KERNEL_PACKAGE], check=False).stdout
    m = re.search(r"Depends:\s*(linux-image-\S+-cloud-amd64)", deps)
    if not m:
        raise Skip("apt knows no %s (apt-get update?)" % KERNEL_PACKAGE)
    package = m.group(1)
    dl = os.path.join(cache, "kernel", "download")
    shutil.rmtree(os.path.join(cache, "kernel"), ignore_errors=True)
    os.makedirs(dl)
    log("downloading", package)
    r = run(["apt-get", "download", package], cwd=dl, check=False)
    debs = [f for f in os.listdir(dl) if f.endswith(".deb")]
    if r.returncode != 0 or not debs:
        raise Skip("could not download %s: %s" % (package, r.stdout.strip()[-300:]))
    run(["dpkg-deb", "-x", os.path.join(dl, debs[0]), root])
    version = package[len("linux-image-"):]
    run(["depmod", "-b", root, version])
    shutil.rmtree(dl)
    with open(done, "w") as f:
        f.write(version)
    return root, version


def module_files(kroot, version):
    files = []
    for name in GUEST_MODULES:
        r = run(["modprobe", "-d", kroot, "-S", version, "--show-depends", name], check=False)
        for line in r.stdout.splitlines():
            parts = line.split()
            if parts and parts[0] == "insmod" and parts[1] not in files:
                files.append(parts[1])
    if not files:
        raise Skip("no kernel modules found under " + kroot)
    return files


def library_files(binaries):
    libs = set()
    for b in binaries:
        for line in run(["ldd", b]).stdout.splitlines():
            m = re.search(r"(/\S+)\s+\(0x", line)
            if m:
                libs.add(m.group(1))
    return sorted(libs)


INIT = r"""#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /mnt/bank /tmp
say() { echo "$*" > /dev/ttyS1; }
depmod
for m in $(cat /etc/modules); do modprobe "$m" || say "RIG modprobe $m failed"; done
ip link set lo up
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2
. /job.sh
poweroff -f
"""


def build_initramfs(build, cache, kroot, version):
    examdb = os.path.join(build, "tools", "examdb", "examdb")
    driver = os.path.join(build, "tests", "classroom", "classroom_driver")
    for b in (examdb, driver):
        if not os.access(b, os.X_OK):
            raise Skip("missing %s: build the targets examdb and classroom_driver" % b)
    busybox = shutil.which("busybox")
    if not busybox or "not a dynamic executable" not in run(["ldd", busybox], check=False).stdout:
        raise Skip("busybox-static is not installed (a busybox linked statically)")
    out = os.path.join(cache, "initramfs.cpio")
    # Written beside and renamed into place: rigs run side by side (the pause form's
    # --parallel) each build it, and a guest copies it whole when it is made.
    part = tempfile.NamedTemporaryFile(prefix="initramfs.", suffix=".part", dir=cache,
                                       delete=False)
    part.close()
    stage = tempfile.mkdtemp(prefix="initramfs.", dir=cache)
    try:
        def put(src, dst):
            dst = os.path.join(stage, dst.lstrip("/"))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
        for d in ("proc", "sys", "dev", "mnt", "tmp", "etc", "sbin"):
            os.makedirs(os.path.join(stage, d), exist_ok=True)
        # The kernel asks /sbin/modprobe for the crypto modules it needs at mount time.
        os.symlink("../bin/busybox", os.path.join(stage, "sbin", "modprobe"))
        put(busybox, "/bin/busybox")
        for applet in run([busybox, "--list"]).stdout.split():
            if applet != "busybox":
                os.symlink("busybox", os.path.join(stage, "bin", applet))
        put(examdb, "/bin/examdb")
        put(driver, "/bin/classroom_driver")
        # Without their debug information: the guests have 256 MB, and an initramfs that
        # does not fit fails to unpack ("write error"), leaving a guest with no job.
        for b in ("examdb", "classroom_driver"):
            run(["strip", "--strip-debug", os.path.join(stage, "bin", b)])
        for lib in library_files([examdb, driver]):
            put(lib, lib)
        gconv = "/usr/lib/x86_64-linux-gnu/gconv"
        put(os.path.join(gconv, "gconv-modules"), gconv + "/gconv-modules")
        confd = os.path.join(gconv, "gconv-modules.d")
        if os.path.isdir(confd):
            for f in os.listdir(confd):
                put(os.path.join(confd, f), gconv + "/gconv-modules.d/" + f)
        for so in GCONV_MODULES:
            if os.path.exists(os.path.join(gconv, so)):
                put(os.path.join(gconv, so), gconv + "/" + so)
        mods = module_files(kroot, version)
        for m in mods:
            put(m, m[len(kroot):])
        for f in ("modules.order", "modules.builtin", "modules.builtin.modinfo"):
            p = os.path.join(kroot, "lib/modules", version, f)
            if os.path.exists(p):
                put(p, "/lib/modules/%s/%s" % (version, f))
        with open(os.path.join(stage, "etc", "modules"), "w") as f:
            f.write("\n".join(os.path.basename(m)[:-3] for m in mods) + "\n")
        with open(os.path.join(stage, "init"), "w") as f:
            f.write(INIT)
        os.chmod(os.path.join(stage, "init"), 0o755)
        names = run(["find", "."], cwd=stage).stdout
        with open(part.name, "wb") as f:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=stage, input=names.encode(),
                           stdout=f, check=True, timeout=120)
        os.replace(part.name, out)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
        if os.path.exists(part.name):
            os.remove(part.name)
    return out


def cpio_entry(name, data, mode):
    """One newc entry; the rig appends a guest's job to the shared initramfs this way."""
    name_b = name.encode() + b"\0"
    head = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
        0, mode, 0, 0, 1, int(time.time()), len(data), 0, 0, 0, 0, len(name_b), 0)
    out = head.encode() + name_b
    out += b"\0" * ((4 - len(out) % 4) % 4)
    out += data
    out += b"\0" * ((4 - len(out) % 4) % 4)
    return out


def job_archive(script):
    return (cpio_entry("job.sh", script.encode(), stat.S_IFREG | 0o755)
            + cpio_entry("TRAILER!!!", b"", 0))


# ---- the servers ----

class Server:
    """A file server on 127.0.0.1, in a process group of its own (setsid)."""

    def __init__(self, work, export):
        self.work, self.export, self.port, self.proc = work, export, free_port(), None
        self.mount_port = self.port  # a relay's when the guests go through one

    def wait_listening(self, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("%s stopped at start; see %s" % (self.name, self.logfile))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("%s does not answer on port %d; see %s" % (self.name, self.port,
                                                                      self.logfile))

    def start(self):
        self.out = open(self.logfile, "a")
        self.proc = subprocess.Popen(["setsid"] + self.command(), stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.wait_listening()

    def pause(self):
        """The server stops answering: every process of its group (smbd's children serve
        the connections) stopped; the kernel still takes their connections' packets."""
        os.killpg(self.proc.pid, signal.SIGSTOP)
        self.paused = True

    def resume(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGCONT)
        self.paused = False

    paused = False

    def stop(self):
        if self.paused:
            self.resume()
        if self.proc and self.proc.poll() is None:
            pgid = self.proc.pid  # setsid made it the leader of its own group
            try:
                os.killpg(pgid, signal.SIGTERM)
                self.proc.wait(timeout=15)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.killpg(pgid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait(timeout=15)
        self.proc = None


class Samba(Server):
    name = "smbd"
    limit = 0  # a closed connection frees its locks at once
    debug = os.environ.get("RIG_SMBD_DEBUG", "1")  # smbd's -d, e.g. "1 locking:10"

    def __init__(self, work, export, oplocks=True, options=""):
        super().__init__(work, export)
        self.options = options
        self.oplocks = oplocks
        self.conf = os.path.join(work, "smb.conf")
        self.logfile = os.path.join(work, "smbd.log")
        dirs = {k: os.path.join(work, k) for k in ("private", "state", "cache", "lock", "pid")}
        for d in dirs.values():
            os.makedirs(d, exist_ok=True)
        with open(self.conf, "w") as f:
            f.write("""[global]
  interfaces = 127.0.0.1/8
  bind interfaces only = yes
  smb ports = {port}
  disable netbios = yes
  server role = standalone server
  server min protocol = SMB2_10
  private dir = {private}
  state directory = {state}
  cache directory = {cache}
  lock directory = {lock}
  pid directory = {pid}
  ncalrpc dir = {lock}/ncalrpc
  passdb backend = tdbsam:{private}/passdb.tdb
  log file = {work}/smbd.%m.log
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = Never
{oplocks}
[bank]
  path = {export}
  read only = no
  force user = root
""".format(port=self.port, work=work, export=export,
           oplocks="" if oplocks else "  oplocks = no\n  level2 oplocks = no\n  smb2 leases = no\n",
           **dirs))
        run(["smbpasswd", "-c", self.conf, "-a", "-s", "root"], input="classroom\nclassroom\n")

    def command(self):
        return ["smbd", "--foreground", "--no-process-group", "--debug-stdout", "-d", self.debug,
                "--configfile=" + self.conf]

    def mount(self):
        return ("mount -t cifs //10.0.2.2/bank /mnt/bank -o port=%d,username=root,"
                "password=classroom,vers=3.1.1%s" % (self.mount_port, self.options))


class Ganesha(Server):
    name = "ganesha.nfsd"
    limit = NFS_LEASE

    def __init__(self, work, export, options=""):
        super().__init__(work, export)
        self.options = options
        self.conf = os.path.join(work, "ganesha.conf")
        self.logfile = os.path.join(work, "ganesha.log")
        os.makedirs(os.path.join(work, "recovery"), exist_ok=True)
        with open(self.conf, "w") as f:
            f.write("""NFS_CORE_PARAM {{
  Bind_addr = 127.0.0.1;
  NFS_Port = {port};
  Protocols = 4;
  Enable_NLM = false;
  Enable_RQUOTA = false;
  Enable_UDP = false;
}}
NFSv4 {{
  Minor_Versions = 1;
  Lease_Lifetime = {lease};
  Grace_Period = {lease};
  RecoveryBackend = fs;
  RecoveryRoot = "{work}/recovery";
}}
NFS_KRB5 {{ Active_krb5 = false; }}
EXPORT {{
  Export_Id = 1;
  Path = "{export}";
  Pseudo = /bank;
  Access_Type = RW;
  Squash = No_Root_Squash;
  SecType = sys;
  Protocols = 4;
  # Attributes asked of the disk each time: ganesha otherwise keeps them up to 60 s and
  # does not see a change made on the server's own disk meanwhile.
  Attr_Expiration_Time = 0;
  FSAL {{ Name = VFS; }}
}}
LOG {{ Default_Log_Level = EVENT; }}
""".format(port=self.port, lease=NFS_LEASE, work=work, export=export))

    def command(self):
        return ["ganesha.nfsd", "-F", "-f", self.conf, "-L", self.logfile,
                "-p", os.path.join(self.work, "ganesha.pid"), "-N", "NIV_EVENT"]

    def mount(self):
        return ("mount -t nfs4 10.0.2.2:/bank /mnt/bank -o vers=4.1,addr=10.0.2.2,"
                "clientaddr=10.0.2.15,port=%d,proto=tcp,hard%s" % (self.mount_port,
                                                                   self.options))


# ---- machines ----

class Guest:
    """One PC of the class: a QEMU process whose serial ports the rig reads."""

    def __init__(self, rig, name, server, writers, wait_for_go=False, before=(), after=(),
                 mem=GUEST_MEM, kernel_args=""):
        self.name, self.rig, self.server, self.mem = name, rig, server, mem
        self.kernel_args = kernel_args
        self.dir = os.path.join(rig.work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.events = os.path.join(self.dir, "events.log")
        self.console = os.path.join(self.dir, "console.log")
        self.monitor = os.path.join(self.dir, "monitor.sock")
        # A shell on the third serial port, for looking inside a guest that is stuck.
        self.shell = os.path.join(self.dir, "shell.sock")
        lines = ["hostname %s" % name,
                 "say BOOTED $(cut -d' ' -f1 /proc/uptime)",
                 "n=0; until %s; do n=$((n+1)); [ $n -ge 20 ] && break; sleep 1; done"
                 % server.mount(),
                 "grep -q ' /mnt/bank ' /proc/mounts || { say 'RIG mount failed'; poweroff -f; }",
                 "say MOUNTED"]
        if wait_for_go:
            # Started together: the rig writes "go" into a file beside the bank once every
            # machine is up (opening a file asks the server for its size, where a lookup
            # or a listing may be answered from the client's cache).
            lines.append("n=0; until grep -q go /mnt/bank/go; do n=$((n+1)); "
                         "[ $n -ge 1200 ] && break; sleep 0.1; done")
        self.writers = [w[w.index("--writer") + 1] for w in writers]
        lines.append("(n=0; while [ $n -lt 100 ]; do sh </dev/ttyS2 >/dev/ttyS2 2>&1; "
                     "n=$((n+1)); sleep 1; done) &")
        lines += before
        lines.append("pids=")
        for w in writers:
            lines.append("classroom_driver %s >/dev/ttyS1 2>&1 & pids=\"$pids $!\"" % " ".join(w))
        # The writers only: the shell above lives on until the machine is powered off.
        lines += ["wait $pids"] + list(after) + ["say JOBDONE", "umount /mnt/bank"]
        with open(os.path.join(self.dir, "initrd"), "wb") as f:
            with open(rig.initramfs, "rb") as base:
                shutil.copyfileobj(base, f)
            f.write(job_archive("\n".join(lines) + "\n"))
        self.proc = None
        self.killed = False

    def start(self):
        cmd = ["qemu-system-x86_64", "-accel", "tcg", "-nographic", "-nodefaults",
               "-m", self.mem, "-smp", "1", "-no-reboot",
               "-kernel", self.rig.vmlinuz, "-initrd", os.path.join(self.dir, "initrd"),
               "-append", "console=ttyS0 quiet panic=-1 nfs.nfs4_unique_id=%s %s" % (
                   self.name, self.kernel_args),
               "-netdev", "user,id=net0", "-device", "virtio-net-pci,netdev=net0",
               "-serial", "file:" + self.console, "-serial", "file:" + self.events,
               "-monitor", "unix:%s,server=on,wait=off" % self.monitor,
               "-chardev", "socket,id=shell,path=%s,server=on,wait=off" % self.shell,
               "-device", "isa-serial,chardev=shell"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "qemu.log"), "w"))
        self.started = time.time()

    def lines(self):
        try:
            with open(self.events, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        return [l.strip("\r") for l in text.split("\n") if l.strip("\r")]

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def kill(self):
        self.killed = True
        self.signal(signal.SIGKILL)
        self.proc.wait(timeout=30)

    def hmp(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.monitor)
            time.sleep(0.2)
            s.recv(65536)
            s.sendall((command + "\n").encode())
            time.sleep(0.3)
            return s.recv(65536).decode(errors="replace")

    def ask(self, command, seconds=20):
        """What `command` prints in the guest's shell (the third serial port)."""
        end_word = "__RIG_END_%d__" % random.randrange(1 << 30)
        out = b""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(2)
                s.connect(self.shell)
                # Split as typed: the terminal echoes the command line back.
                s.sendall(("%s; echo %s\"\"%s\n" % (command, end_word[:6], end_word[6:]))
                          .encode())
                end = time.time() + seconds
                while time.time() < end and end_word.encode() + b"\n" not in out.replace(
                        b"\r", b""):
                    try:
                        piece = s.recv(65536)
                    except socket.timeout:
                        continue
                    if not piece:
                        break
                    out += piece
        except OSError as e:
            return "(no shell: %s)" % e
        return out.decode("utf-8", "replace").replace("\r", "")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait(timeout=30)


class HostWriter:
    """A writer on the server's own disk: the driver run here, on the export's folder."""

    def __init__(self, rig, name, args):
        self.name, self.dir = name, os.path.join(rig.work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.events = os.path.join(self.dir, "events.log")
        self.args, self.rig = args, rig
        self.writers = [args[args.index("--writer") + 1]]
        self.proc, self.killed = None, False

    def start(self):
        self.proc = subprocess.Popen([self.rig.driver] + self.args, stdout=open(self.events, "w"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    lines = Guest.lines
    running = Guest.running

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait(timeout=30)


# ---- the wire ----

def listening(backlog):
    """A socket listening on a free port of 127.0.0.1, whose accept gives up every 0.2 s."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(backlog)
    sock.settimeout(0.2)
    return sock


def accepted(sock, stopped):
    """The connections `sock` accepts, until stopped() or the socket is closed."""
    while not stopped():
        try:
            conn, _ = sock.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        yield conn


class Relay:
    """A TCP relay on 127.0.0.1 in front of a server that holds every piece it carries for
    half the added round trip, each way, keeping the order: a network slower than the
    loopback, for the guests' connections."""

    def __init__(self, target, delay_ms):
        self.target, self.half = target, delay_ms / 2000.0
        self.sock = listening(16)
        self.port = self.sock.getsockname()[1]
        self.done, self.socks, self.threads = False, [], []

    def spawn(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def start(self):
        self.spawn(self.serve)

    def serve(self):
        for near in accepted(self.sock, lambda: self.done):
            try:
                far = socket.create_connection(("127.0.0.1", self.target), timeout=5)
            except OSError:
                near.close()
                continue
            for s in (near, far):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.settimeout(0.2)
                self.socks.append(s)
            for a, b in ((near, far), (far, near)):
                held = []  # (due, bytes or None at the end), in the order read
                cond = threading.Condition()
                self.spawn(self.take, a, held, cond)
                self.spawn(self.give, b, held, cond)

    def take(self, src, held, cond):
        while not self.done:
            try:
                data = src.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            with cond:
                held.append((time.monotonic() + self.half, data or None))
                cond.notify()
            if not data:
                return

    def give(self, dst, held, cond):
        while not self.done:
            with cond:
                if not held:
                    cond.wait(0.2)
                    continue
                due, data = held.pop(0)
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if data is None:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
            except OSError:
                return

    def stop(self):
        self.done = True
        self.sock.close()
        for s in self.socks:
            try:
                s.close()
            except OSError:
                pass
        for t in self.threads:
            t.join(timeout=2)


class Marks:
    """Markers from the guests: each a connection to this port carrying one word.

    The guest waits for the connection to close, so the word sits on the captured wire
    between its requests before and after (wire.py reads it there)."""

    def __init__(self):
        self.sock = listening(8)
        self.port = self.sock.getsockname()[1]
        self.words, self.done = [], False
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        for conn in accepted(self.sock, lambda: self.done):
            with conn:
                conn.settimeout(5)
                data = b""
                try:
                    while b"\n" not in data and len(data) < 200:
                        piece = conn.recv(200)
                        if not piece:
                            break
                        data += piece
                except OSError:
                    pass
                self.words.append((time.time(), data.decode("ascii", "replace").strip()))

    def start(self):
        self.thread.start()

    def stop(self):
        self.done = True
        self.thread.join(timeout=5)
        self.sock.close()

    def script(self):
        """Lines of a guest's job that install /bin/wiremark WORD."""
        return ["printf '#!/bin/sh\\necho \"$1\" | nc -w 5 10.0.2.2 %d\\n' > /bin/wiremark"
                % self.port, "chmod +x /bin/wiremark"]


class Capture:
    """tcpdump on the loopback, for the server's port and the markers' port."""

    def __init__(self, path, ports):
        self.path, self.ports, self.proc = path, ports, None
        self.errors = path + ".log"

    def start(self):
        if not shutil.which("tcpdump"):
            raise Skip("tcpdump is not installed (run scripts/install-deps as root)")
        rule = " or ".join("tcp port %d" % p for p in self.ports)
        # Immediate mode: otherwise packets wait in the kernel's ring for up to a second and
        # those of the last moments before the stop are lost. Ahead of the guests for the
        # processor, with room for bursts: busy guests starved it of both and it lost packets.
        self.proc = subprocess.Popen(["nice", "-n", "-10", "tcpdump", "-i", "lo", "-s", "0",
                                      "-U", "-B", "262144", "--immediate-mode",
                                      "-w", self.path, rule], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.errors, "w"))
        end = time.time() + 15
        while time.time() < end:
            with open(self.errors) as f:
                if "listening on" in f.read():
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("tcpdump did not start; see %s" % self.errors)

    def stop(self):
        """Stops tcpdump; its own count of packets it lost, or None."""
        if not self.proc:
            return None
        if self.proc.poll() is None:
            time.sleep(1)
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=15)
        self.proc = None
        with open(self.errors) as f:
            m = re.search(r"(\d+) packets? dropped by kernel", f.read())
        return int(m.group(1)) if m else None


# ---- a lesson ----

class Lesson:
    """One scenario on one file system with a fresh copy of the bank."""

    def __init__(self, rig, fs, name, machines=2, per_machine=3, host_writers=0, count=12,
                 interval_ms=500, append_every=4, oplocks=True, bank=None, mode="post",
                 mount_options="", delay_ms=None, guest_mem=GUEST_MEM, timeout=600,
                 smb_mount_options="", kernel_args=""):
        """mode: "post" (posts at a pace), "open" (open only, machines started together),
        "wire" (one writer opens, posts once, then examdb updates a row, each phase
        marked and the server's port captured; see wire.py), or "class" (machines started
        together, each writer posting `count` times at random moments about `interval_ms`
        apart, the server's port captured)."""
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
                                     after=after, mem=guest_mem, kernel_args=kernel_args))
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
                elif p[0] not in ("OPENED", "BEGIN", "DONE", "BOOTED", "MOUNTED", "JOBDONE"):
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


# ---- scenarios ----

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


def ev_jet_user(lesson, seconds=8):
    """Access on the teacher's PC opens the bank: an entry in chose.ldb and its lock."""
    lesson.wait_for(lambda: sum(l.startswith("SAVED") for g in lesson.guests
                                for l in g.lines()) >= 4, 120)
    ldb = os.path.join(lesson.export, "chose.ldb")
    with open(ldb, "wb") as f:
        f.write(b"TEACHER-PC".ljust(32, b"\0") + b"Admin".ljust(32, b"\0"))
    os.chmod(ldb, 0o666)
    holder = subprocess.Popen([lesson.rig.lock_holder, ldb, "posix", "0x10000001", "1"],
                              stdout=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline().strip() != "locked":
            lesson.extra = {"jet": "the lock holder could not lock chose.ldb"}
            return
        lesson.mark("a Jet user (TEACHER-PC, Admin) holds its place in chose.ldb")
        time.sleep(2)  # writes already past the check may finish
        saved = lambda: sum(l.startswith("SAVED") for w in lesson.everyone() for l in w.lines())
        before = saved()
        time.sleep(seconds)
        during = saved() - before
    finally:
        holder.kill()
        holder.wait(timeout=30)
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
    "load": (dict(per_machine=4, host_writers=0, count=20, interval_ms=0, append_every=5),
             None),
}
for _name, _seconds in PAUSES.items():
    SCENARIOS[_name] = (PAUSE_LESSON, lambda lesson, s=_seconds: ev_pause(lesson, s))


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
            proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "one", kind, fs,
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
    elif args.form == "long":
        for fs in ("smb", "nfs"):
            for scenario in ("quiet", "server-disk", "freeze", "cut", "restart", "load",
                             "jet-user"):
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


if __name__ == "__main__":
    sys.exit(main())
