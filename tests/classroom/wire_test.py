#!/usr/bin/env python3
"""classroom/wire.py on small captures made here: an SMB2 and an NFSv4.1 exchange with a write lock,
a compound, a retransmitted segment, a reply split over segments, keep-alives and markers."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from classroom import wire  # noqa: E402

CLIENT, SERVER, MARK = 40000, 445, 9999


class Capture:
    """A pcap of Ethernet frames on the loopback; every TCP segment given by hand."""

    def __init__(self):
        self.records, self.seq = [], {}

    def send(self, t, sport, dport, payload, seq=None):
        key = (sport, dport)
        if key not in self.seq:
            self.seq[key] = 1000
            self.records.append((t, self.frame(sport, dport, 999, 0x02, b"")))  # SYN
        at = self.seq[key] if seq is None else seq
        self.seq[key] = max(self.seq[key], at + len(payload))
        self.records.append((t, self.frame(sport, dport, at, 0x18, payload)))
        return at

    @staticmethod
    def frame(sport, dport, seq, flags, payload):
        tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, 0, 5 << 4, flags, 65535, 0, 0)
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 0, 0, 64, 6,
                         0, b"\x7f\0\0\1", b"\x7f\0\0\1")
        return b"\0" * 12 + b"\x08\x00" + ip + tcp + payload

    def write(self, path):
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for t, frame in self.records:
                f.write(struct.pack("<IIII", int(t), int(round((t % 1) * 1e6)), len(frame),
                                    len(frame)))
                f.write(frame)


def smb(cmd, mid, reply=False, status=0, body=b"", nxt=0, pending=False):
    flags = (1 if reply else 0) | (2 if pending else 0)
    head = struct.pack("<4sHHIHHIIQ", b"\xfeSMB", 64, 1, status, cmd, 1, flags, nxt, mid)
    return head + b"\0" * (64 - len(head)) + body


def lock_body(flags):
    return (struct.pack("<HHI", 48, 1, 0) + b"\0" * 16
            + struct.pack("<QQII", wire.WRITE_LOCK_BYTE, 1, flags, 0))


def netbios(*msgs):
    out = b""
    for i, m in enumerate(msgs):  # chained: each but the last padded to 8 and pointing on
        if i + 1 < len(msgs):
            m += b"\0" * (-len(m) % 8)
            m = m[:20] + struct.pack("<I", len(m)) + m[24:]
        out += m
    return struct.pack("!I", len(out)) + out


def marker(cap, t, port, word):
    cap.send(t, port, MARK, word.encode() + b"\n")


class SmbTest(unittest.TestCase):
    def test_phase(self):
        c = Capture()
        req = lambda t, *m: c.send(t, CLIENT, SERVER, netbios(*m))
        rep = lambda t, *m: c.send(t, SERVER, CLIENT, netbios(*m))
        req(0.5, smb(8, 0))  # before the phase: not counted
        rep(0.6, smb(8, 0, True))
        marker(c, 0.9, 50001, "post-begin")
        req(1.0, smb(8, 1))
        whole = netbios(smb(8, 1, True, body=b"x" * 100))
        c.send(1.1, SERVER, CLIENT, whole[:50])  # a reply in two segments
        c.send(1.15, SERVER, CLIENT, whole[50:])
        req(1.2, smb(10, 2, body=lock_body(0x2)))
        rep(1.25, smb(10, 2, True, status=wire.STATUS_PENDING, pending=True))
        rep(1.3, smb(10, 2, True))
        req(1.4, smb(5, 3), smb(16, 4), smb(6, 5))  # a compound: three requests, one trip
        req(1.45, smb(13, 6))  # keep-alive
        rep(1.5, smb(5, 3, True), smb(16, 4, True), smb(6, 5, True))
        rep(1.55, smb(13, 6, True))
        at = req(1.6, smb(9, 7, body=b"w" * 40))
        c.send(1.605, CLIENT, SERVER, netbios(smb(9, 7, body=b"w" * 40)), seq=at)  # again
        req(1.61, smb(7, 8))
        rep(1.7, smb(9, 7, True))
        rep(1.71, smb(7, 8, True))
        req(1.8, smb(10, 9, body=lock_body(0x4)))
        rep(1.9, smb(10, 9, True))
        marker(c, 2.0, 50002, "post-end")
        with tempfile.TemporaryDirectory() as d:
            c.write(os.path.join(d, "c.pcap"))
            got = wire.analyse(os.path.join(d, "c.pcap"), SERVER, MARK)
        self.assertEqual(got["protocol"], "smb")
        self.assertEqual(got["all"]["requests"], 9)
        p = got["post"]
        self.assertEqual((p["requests"], p["round_trips"]), (8, 5))
        self.assertEqual((p["requests_locked"], p["round_trips_locked"]), (6, 3))
        self.assertEqual(p["lock_held_ms"], [500.0])
        self.assertEqual(p["by_request_locked"]["LOCK"], 1)
        self.assertEqual(p["unanswered"], 0)


class HoldsTest(unittest.TestCase):
    def test_two_clients(self):
        c = Capture()
        a = lambda t, *m: c.send(t, CLIENT, SERVER, netbios(*m))
        a_back = lambda t, *m: c.send(t, SERVER, CLIENT, netbios(*m))
        b = lambda t, *m: c.send(t, CLIENT + 1, SERVER, netbios(*m))
        b_back = lambda t, *m: c.send(t, SERVER, CLIENT + 1, netbios(*m))
        a(1.0, smb(10, 1, body=lock_body(0x2)))
        a_back(1.1, smb(10, 1, True))
        b(1.15, smb(10, 1, body=lock_body(0x2)))
        b_back(1.2, smb(10, 1, True, status=0xC0000055))  # refused: held by the other
        a(1.3, smb(9, 2, body=b"w" * 40))
        a(1.3, smb(8, 3))  # in flight with the write: one round trip
        a_back(1.4, smb(9, 2, True), smb(8, 3, True))
        a(1.5, smb(10, 4, body=lock_body(0x4)))
        a_back(1.55, smb(10, 4, True))
        # The capture lost the rest of a reply to another request of B, and one more.
        cut = netbios(smb(8, 99, True, body=b"r" * 200))
        c.send(1.56, SERVER, CLIENT + 1, cut[:30])
        c.seq[(SERVER, CLIENT + 1)] += len(cut) - 30 + 120
        b(1.6, smb(10, 2, body=lock_body(0x2)))
        b_back(1.65, smb(10, 2, True))
        b(1.7, smb(8, 3))
        b_back(1.75, smb(8, 3, True))
        b(1.8, smb(10, 4, body=lock_body(0x4)))
        b_back(1.85, smb(10, 4, True))
        with tempfile.TemporaryDirectory() as d:
            c.write(os.path.join(d, "c.pcap"))
            _, requests = wire.requests_of(os.path.join(d, "c.pcap"), SERVER)
        got = [(h["ms"], h["requests"], h["round_trips"], h["wrote"])
               for h in wire.holds(requests)]
        self.assertEqual(got, [(400.0, 3, 2, True), (150.0, 2, 2, False)])


class GapTest(unittest.TestCase):
    def test_threads_a_little_apart(self):
        q = lambda sent, done: {"sent": (sent, 0), "done": (done, 0)}
        # The second reached the server after the first's reply left, too soon to have
        # waited for it over a 5 ms round trip; the third came after a wait.
        requests = [q(1.0, 1.001), q(1.0015, 1.002), q(1.008, 1.0085)]
        self.assertEqual(wire.round_trips(requests), 3)
        self.assertEqual(wire.round_trips(requests, 0.005), 2)
        self.assertAlmostEqual(wire.awaited(requests), 0.002)


def rpc_call(xid, ops, fragments=1):
    body = struct.pack("!IIIIII", xid, 0, 2, 100003, 4, 1)
    body += struct.pack("!II", 1, 0) + struct.pack("!II", 0, 0)  # cred, verf
    body += struct.pack("!III", 0, 1, len(ops)) + b"".join(ops)
    return record(body, fragments)


def rpc_reply(xid, status=0):
    return record(struct.pack("!IIIIIII", xid, 1, 0, 0, 0, 0, status))


def record(body, fragments=1):
    cut = len(body) // fragments
    pieces = [body[i * cut:(i + 1) * cut if i + 1 < fragments else len(body)]
              for i in range(fragments)]
    return b"".join(struct.pack("!I", len(p) | (0x80000000 if i + 1 == fragments else 0)) + p
                    for i, p in enumerate(pieces))


SEQ = struct.pack("!I", 53) + b"s" * 32
PUTFH = struct.pack("!II", 22, 6) + b"fhfhfh\0\0"


def op(code, *words):
    return struct.pack("!I", code) + b"".join(words)


class NfsTest(unittest.TestCase):
    def test_phase(self):
        c = Capture()
        call = lambda t, data: c.send(t, CLIENT, 2049, data)
        back = lambda t, data: c.send(t, 2049, CLIENT, data)
        marker(c, 0.9, 50001, "examdb-begin")
        call(1.0, rpc_call(1, [SEQ]))  # lease renewal
        back(1.05, rpc_reply(1))
        lock = op(12, struct.pack("!IIQQ", 2, 0, wire.WRITE_LOCK_BYTE, 1), b"L" * 40)
        call(1.1, rpc_call(2, [SEQ, PUTFH, lock], fragments=2))
        back(1.2, rpc_reply(2))
        # Two calls in one segment: in flight together.
        call(1.3, rpc_call(3, [SEQ, PUTFH, op(38, b"w" * 20)])
             + rpc_call(4, [SEQ, PUTFH, op(9, struct.pack("!III", 2, 1, 2)), op(4, b"c" * 20)]))
        back(1.4, rpc_reply(3) + rpc_reply(4))
        call(1.5, rpc_call(5, [SEQ, PUTFH, op(14, struct.pack("!II16sQQ", 2, 1, b"t" * 16,
                                                               wire.WRITE_LOCK_BYTE, 1))]))
        back(1.6, rpc_reply(5))
        marker(c, 2.0, 50002, "examdb-end")
        with tempfile.TemporaryDirectory() as d:
            c.write(os.path.join(d, "c.pcap"))
            got = wire.analyse(os.path.join(d, "c.pcap"), 2049, MARK)
        self.assertEqual(got["protocol"], "nfs")
        p = got["examdb"]
        self.assertEqual((p["requests"], p["round_trips"]), (4, 3))
        self.assertEqual((p["requests_locked"], p["round_trips_locked"]), (3, 2))
        self.assertEqual(p["lock_held_ms"], [300.0])
        self.assertEqual(set(p["by_request"]), {"LOCK", "WRITE", "CLOSE", "LOCKU"})


if __name__ == "__main__":
    unittest.main()
