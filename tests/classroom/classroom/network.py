"""Between guests and server: the relay that delays round trips, the capture of the
server's port and the guests' marks in it."""

import re
import shutil
import signal
import socket
import subprocess
import threading
import time

from .common import Skip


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
