"""The writers: QEMU machines running the driver, and writers on the server's own disk."""

import os
import random
import shutil
import signal
import socket
import subprocess
import time

from .common import GUEST_MEM
from .guest_image import job_archive


class Guest:
    """One PC of the class: a QEMU process whose serial ports the rig reads."""

    def __init__(self, rig, name, server, writers, wait_for_go=False, before=(), after=(),
                 mem=GUEST_MEM, kernel_args="", job=None):
        """job: shell lines the machine runs in place of writers, once it has mounted."""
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
        if job is not None:
            lines += list(job)
        else:
            lines.append("pids=")
            for w in writers:
                lines.append("classroom_driver %s >/dev/ttyS1 2>&1 & pids=\"$pids $!\""
                             % " ".join(w))
            # The writers only: the shell above lives on until the machine is powered off.
            lines += ["wait $pids"] + list(after)
        lines += ["say JOBDONE", "umount /mnt/bank"]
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
