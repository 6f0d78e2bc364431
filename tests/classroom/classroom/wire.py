#!/usr/bin/env python3
"""Requests and round trips of one client on the wire, read from a capture of the loopback.

A lesson of the classroom rig under `tcpdump -w` holds the guest's connections to the file
server and, on a second port, its markers: one short connection per marker whose text
(`NAME-begin`, `NAME-end`) bounds a phase. Each phase gets:

- requests: SMB2 commands (each command of a compound counted) or ONC RPC calls to NFS
  (one per COMPOUND); the server's keep-alives are left out: SMB2 ECHO, and NFS compounds
  of a SEQUENCE alone (lease renewal);
- round trips: the client's requests and replies walked in time order, a request sent while
  none of the client's requests awaits its reply starts a new round trip;
- with a delay added to each round trip (the rig's relay), round trips as the client waits
  them: a request reaching the server less than that delay after the last reply left it
  cannot have waited for that reply, so it belongs to the last round trip (requests sent
  together from threads of a slow machine reach the server a little apart, each answered
  before the next comes);
- the same under the write lock: from the reply that grants the exclusive lock on the lock
  byte to the request that lets it go, that request included; and the time between the two.

    wire.py CAPTURE.pcap --port SERVER_PORT --mark-port MARK_PORT

Pure Python, no tshark: pcap records, IPv4, TCP streams put in order by sequence number
(retransmitted bytes taken once), NetBIOS-framed SMB2 or record-marked RPC. Where the
capture lost packets (tcpdump starved of the processor by busy guests) the reader skips to
the next message it can recognise and loses only those cut.
"""

import argparse
import bisect
import json
import struct
import sys

WRITE_LOCK_BYTE = 0x7FFFFF00  # kWriteLockByte in mdb/file/page_file.h

SMB2_NAMES = ["NEGOTIATE", "SESSION_SETUP", "LOGOFF", "TREE_CONNECT", "TREE_DISCONNECT",
              "CREATE", "CLOSE", "FLUSH", "READ", "WRITE", "LOCK", "IOCTL", "CANCEL", "ECHO",
              "QUERY_DIRECTORY", "CHANGE_NOTIFY", "QUERY_INFO", "SET_INFO", "OPLOCK_BREAK"]
SMB2_LOCK, SMB2_ECHO = 0x0A, 0x0D
SMB2_EXCLUSIVE, SMB2_UNLOCK = 0x2, 0x4  # a lock element's flags
STATUS_PENDING = 0x00000103

NFS_OPS = {3: "ACCESS", 4: "CLOSE", 5: "COMMIT", 6: "CREATE", 8: "DELEGRETURN", 9: "GETATTR",
           10: "GETFH", 12: "LOCK", 13: "LOCKT", 14: "LOCKU", 15: "LOOKUP", 16: "LOOKUPP",
           18: "OPEN", 19: "OPENATTR", 21: "OPEN_DOWNGRADE", 22: "PUTFH", 23: "PUTPUBFH",
           24: "PUTROOTFH", 25: "READ", 26: "READDIR", 28: "REMOVE", 29: "RENAME",
           31: "RESTOREFH", 32: "SAVEFH", 34: "SETATTR", 37: "VERIFY", 38: "WRITE",
           40: "BACKCHANNEL_CTL", 41: "BIND_CONN_TO_SESSION", 42: "EXCHANGE_ID",
           43: "CREATE_SESSION", 44: "DESTROY_SESSION", 45: "FREE_STATEID", 47: "GETDEVICEINFO",
           50: "LAYOUTGET", 51: "LAYOUTRETURN", 52: "SECINFO_NO_NAME", 53: "SEQUENCE",
           55: "TEST_STATEID", 56: "WANT_DELEGATION", 57: "DESTROY_CLIENTID",
           58: "RECLAIM_COMPLETE"}
NFS_SEQUENCE, NFS_PUTFH, NFS_GETATTR, NFS_LOCK, NFS_LOCKU = 53, 22, 9, 12, 14
# Ops that only set up or accompany a compound's work; a compound is named by the first op
# past them (Linux puts GETATTR before CLOSE and DELEGRETURN).
NFS_FRAMING = (NFS_SEQUENCE, NFS_PUTFH, NFS_GETATTR, 10, 23, 24, 31, 32)
NFS_WRITE_LOCKS = (2, 4)  # WRITE_LT, WRITEW_LT


# ---- capture, IP and TCP ----

def packets(path):
    """(time, index, frame, link type) of each record of a classic pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    table = {b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
             b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9)}
    if magic not in table:
        raise ValueError("%s is not a pcap file (pcapng is not read)" % path)
    endian, scale = table[magic]
    link = struct.unpack(endian + "I", data[20:24])[0] & 0x0FFFFFFF
    at, index = 24, 0
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + caplen]
        if len(frame) < caplen:
            break  # cut off at the end of a capture stopped mid-write
        yield sec + frac * scale, index, frame, link
        at += 16 + caplen
        index += 1


def ip_payload(frame, link):
    if link == 1:  # Ethernet (Linux's loopback)
        kind, at = struct.unpack("!H", frame[12:14])[0], 14
    elif link == 113:  # Linux cooked
        kind, at = struct.unpack("!H", frame[14:16])[0], 16
    elif link == 276:  # Linux cooked v2
        kind, at = struct.unpack("!H", frame[0:2])[0], 20
    elif link == 0:  # BSD loopback
        kind, at = (0x0800 if frame[:4] in (b"\2\0\0\0", b"\0\0\0\2") else 0), 4
    elif link in (101, 228):  # raw IP
        kind, at = 0x0800, 0
    else:
        raise ValueError("link type %d is not read" % link)
    return frame[at:] if kind == 0x0800 else None


def segments(path):
    """TCP segments over IPv4: (time, index, (src, sport, dst, dport), seq, flags, payload)."""
    for t, index, frame, link in packets(path):
        ip = ip_payload(frame, link)
        if not ip or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ihl = (ip[0] & 0xF) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        tcp = ip[ihl:total]
        if len(tcp) < 20:
            continue
        sport, dport, seq = struct.unpack("!HHI", tcp[:8])
        off = (tcp[12] >> 4) * 4
        key = (ip[12:16], sport, ip[16:20], dport)
        yield t, index, key, seq, tcp[13], tcp[off:]


class Assembled(bytes):
    """A stream's bytes; `holes` are the offsets where bytes follow others the capture lost."""
    holes = ()


def cut_at(holes, start, end):
    """The first hole in [start, end), or None."""
    i = bisect.bisect_left(holes, start)
    return holes[i] if i < len(holes) and holes[i] < end else None


class Stream:
    """One direction of a connection, its bytes in order and the packet each came in."""

    def __init__(self):
        self.isn, self.parts = None, []

    def add(self, t, index, seq, flags, payload):
        if flags & 0x02:  # SYN: data starts one past it
            self.isn = (seq + 1) & 0xFFFFFFFF
        if payload:
            self.parts.append((seq, index, t, payload))

    def assemble(self):
        """The stream's bytes and [(start, end, time, index)] of the packets that brought them."""
        if not self.parts:
            return Assembled(b""), []
        isn = self.isn if self.isn is not None else min(p[0] for p in self.parts)
        parts = sorted(((s - isn) & 0xFFFFFFFF, i, t, p) for s, i, t, p in self.parts)
        data, spans, holes, skipped = bytearray(), [], [], 0
        for rel, index, t, payload in parts:
            rel -= skipped  # offsets in `data`, past the bytes lost so far
            end = rel + len(payload)
            if end <= len(data):
                continue  # all seen already
            if rel > len(data):
                holes.append(len(data))  # the capture lost a packet here
                skipped += rel - len(data)
                rel = len(data)
            piece = payload[len(data) - rel:]
            spans.append((len(data), len(data) + len(piece), t, index))
            data += piece
        out = Assembled(data)
        out.holes = holes
        return out, spans


def at(spans, offset):
    """(time, index) of the packet that brought byte `offset`."""
    lo, hi = 0, len(spans) - 1
    while lo < hi:
        mid = (lo + hi) // 2
        if spans[mid][1] <= offset:
            lo = mid + 1
        else:
            hi = mid
    return spans[lo][2], spans[lo][3]


def streams(path, ports):
    """{(src, sport, dst, dport): (bytes, spans)} of the connections to or from `ports`."""
    found = {}
    for t, index, key, seq, flags, payload in segments(path):
        if key[1] in ports or key[3] in ports:
            found.setdefault(key, Stream()).add(t, index, seq, flags, payload)
    return {k: s.assemble() for k, s in found.items()}


# ---- SMB2 ----

def smb_messages(data, spans):
    """(first byte's (time, index), last byte's (time, index), SMB2 header and body)..."""
    pos, holes, resynced = 0, getattr(data, "holes", ()), None
    while pos + 4 <= len(data):
        size = struct.unpack("!I", data[pos:pos + 4])[0] & 0xFFFFFF
        hole = cut_at(holes, pos + (pos == resynced), pos + 4 + size)
        if hole is not None:
            # Lost in part: on to the next header from the hole on.
            found = data.find(b"\xfeSMB", hole + 4)
            if found < 0:
                break
            pos = resynced = found - 4
            continue
        if pos + 4 + size > len(data):
            break
        frame = data[pos + 4:pos + 4 + size]
        first, last = at(spans, pos), at(spans, pos + 3 + size)
        pos += 4 + size
        if frame[:4] != b"\xfeSMB":
            continue  # encrypted or compressed: not read
        inner = 0
        while inner + 64 <= len(frame):
            nxt = struct.unpack("<I", frame[inner + 20:inner + 24])[0]
            end = inner + nxt if nxt else len(frame)
            yield first, last, frame[inner:end]
            if not nxt:
                break
            inner = end


def smb_requests(conns, server_port):
    out = []
    for key, (data, spans) in conns.items():
        if key[3] != server_port:
            continue
        reply = conns.get((key[2], key[3], key[0], key[1]), (b"", []))
        answered = {}
        for _, last, msg in smb_messages(*reply):
            status, flags = struct.unpack("<I", msg[8:12])[0], msg[16]
            mid = struct.unpack("<Q", msg[24:32])[0]
            if flags & 0x2 and status == STATUS_PENDING:
                continue  # an interim reply: the request still waits
            answered.setdefault(mid, (last, status))
        for first, _, msg in smb_messages(data, spans):
            if msg[16] & 0x1:
                continue
            cmd = struct.unpack("<H", msg[12:14])[0]
            if cmd == SMB2_ECHO:
                continue
            mid = struct.unpack("<Q", msg[24:32])[0]
            done, status = answered.get(mid, (None, None))
            lock = None
            if cmd == SMB2_LOCK and len(msg) >= 64 + 48:
                body = msg[64:]
                count = struct.unpack("<H", body[2:4])[0]
                for i in range(count):
                    e = body[24 + 24 * i:48 + 24 * i]
                    if len(e) < 24:
                        break
                    offset, _, fl = struct.unpack("<QQI", e[:20])
                    if offset == WRITE_LOCK_BYTE:
                        lock = ("unlock" if fl & SMB2_UNLOCK else
                                "exclusive" if fl & SMB2_EXCLUSIVE else "shared")
            out.append({"name": SMB2_NAMES[cmd] if cmd < len(SMB2_NAMES) else "0x%x" % cmd,
                        "sent": first, "done": done, "ok": status == 0, "lock": lock,
                        "conn": key})
    return out


# ---- ONC RPC and NFSv4 ----

class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        v = struct.unpack("!I", self.data[self.pos:self.pos + 4])[0]
        self.pos += 4
        return v

    def u64(self):
        v = struct.unpack("!Q", self.data[self.pos:self.pos + 8])[0]
        self.pos += 8
        return v

    def opaque(self):
        n = self.u32()
        v = self.data[self.pos:self.pos + n]
        self.pos += (n + 3) & ~3
        return v

    def skip(self, n):
        self.pos += n


def rpc_records(data, spans):
    """(first byte's (time, index), last byte's (time, index), record) of a stream."""
    pos, record, first, holes, resynced = 0, b"", None, getattr(data, "holes", ()), None
    while pos + 4 <= len(data):
        head = struct.unpack("!I", data[pos:pos + 4])[0]
        size = head & 0x7FFFFFFF
        hole = cut_at(holes, pos + (pos == resynced), pos + 4 + size)
        if hole is not None:
            pos = resynced = rpc_resync(data, hole)
            record, first = b"", None
            if pos is None:
                break
            continue
        if pos + 4 + size > len(data):
            break
        if first is None:
            first = at(spans, pos)
        record += data[pos + 4:pos + 4 + size]
        last = at(spans, pos + 3 + size)
        pos += 4 + size
        if head & 0x80000000:
            yield first, last, record
            record, first = b"", None


def rpc_resync(data, start, reach=1 << 20):
    """The first offset from `start` that looks like a whole record's marker followed by an
    RPC call to NFS or a reply; None if there is none within `reach`."""
    for pos in range(start, min(len(data) - 16, start + reach)):
        head, _, kind, word = struct.unpack("!IIII", data[pos:pos + 16])
        if not head & 0x80000000 or not 12 <= head & 0x7FFFFFFF <= (1 << 21):
            continue
        if kind == 0 and word == 2 and data[pos + 16:pos + 20] == b"\0\x01\x86\xa3":
            return pos  # rpcvers 2, program 100003
        if kind == 1 and word in (0, 1) and pos + 4 + (head & 0x7FFFFFFF) <= len(data):
            return pos
    return None


def nfs_call(record):
    """(name, lock) of an NFS call, None for a call that is not NFS's or only a SEQUENCE."""
    try:
        return parse_call(Reader(record))
    except (struct.error, IndexError):
        return "unread", None  # cut short: still a request


def parse_call(r):
    r.u32()  # xid
    if r.u32() != 0:
        return None
    r.u32()  # rpcvers
    prog, vers, proc = r.u32(), r.u32(), r.u32()
    if prog != 100003:
        return None
    if proc == 0:
        return "NULL", None
    r.u32()
    r.opaque()  # credential
    r.u32()
    r.opaque()  # verifier
    r.opaque()  # tag
    r.u32()  # minor version
    count = r.u32()
    name, lock, framing = None, None, []
    for i in range(count):
        op = r.u32()
        if op in NFS_FRAMING:
            framing.append(op)
            if op == NFS_SEQUENCE:
                r.skip(32)
            elif op == NFS_PUTFH:
                r.opaque()
            elif op == NFS_GETATTR:
                r.skip(4 * r.u32())  # the attributes' bitmap
            continue
        name = NFS_OPS.get(op, "op%d" % op)
        if op == NFS_LOCK:
            locktype = r.u32()
            r.u32()  # reclaim
            if r.u64() == WRITE_LOCK_BYTE:
                lock = "exclusive" if locktype in NFS_WRITE_LOCKS else "shared"
        elif op == NFS_LOCKU:
            r.skip(4 + 4 + 16)  # locktype, seqid, stateid
            if r.u64() == WRITE_LOCK_BYTE:
                lock = "unlock"
        break
    if name is None:
        if framing == [NFS_SEQUENCE]:
            return None  # lease renewal
        name = "GETATTR" if NFS_GETATTR in framing else NFS_OPS.get(framing[-1], "SEQUENCE")
    return name, lock


def nfs_requests(conns, server_port):
    out = []
    for key, (data, spans) in conns.items():
        if key[3] != server_port:
            continue
        replies = {}
        for _, last, rec in rpc_records(*conns.get((key[2], key[3], key[0], key[1]), (b"", []))):
            r = Reader(rec)
            xid = r.u32()
            if r.u32() != 1:
                continue  # a call on the back channel
            status = None
            if r.u32() == 0:  # accepted
                r.u32()
                r.opaque()  # verifier
                if r.u32() == 0 and r.pos + 4 <= len(rec):
                    status = r.u32()  # the compound's status
            replies.setdefault(xid, (last, status))
        for first, _, rec in rpc_records(data, spans):
            call = nfs_call(rec)
            if call is None:
                continue
            xid = struct.unpack("!I", rec[:4])[0]
            done, status = replies.get(xid, (None, None))
            out.append({"name": call[0], "sent": first, "done": done, "ok": status == 0,
                        "lock": call[1], "conn": key})
    return out


# ---- markers and phases ----

def markers(conns, mark_port):
    """[(text, (time, index))] of the marker connections, in time order."""
    out = []
    for key, (data, spans) in conns.items():
        if key[3] == mark_port and data:
            out.append((data.decode("ascii", "replace").strip(), at(spans, 0)))
    return sorted(out, key=lambda m: m[1])


def measure(requests, begin=None, end=None, gap=0.0):
    """Requests, round trips and the write lock's share of them, between two points; with
    `gap` (the delay added to each round trip, in seconds) also as the client waits them."""
    inside = [q for q in requests
              if (begin is None or q["sent"] > begin) and (end is None or q["sent"] < end)]
    inside.sort(key=lambda q: q["sent"])
    # The write lock's spans: from a granting reply to the next unlock request.
    spans, held_from = [], None
    for q in inside:
        if q["lock"] == "exclusive" and q["ok"] and q["done"] and held_from is None:
            held_from = q["done"]
        elif q["lock"] == "unlock" and held_from is not None:
            spans.append((held_from, q["sent"]))
            held_from = None
    if held_from is not None:
        spans.append((held_from, None))

    def locked(q):
        return any(q["sent"] > a and (b is None or q["sent"] <= b) for a, b in spans)

    events = []
    for n, q in enumerate(inside):
        events.append((q["sent"], 1, n))
        if q["done"]:
            events.append((q["done"], 0, n))
    events.sort()
    waiting, trips, trips_locked, names, names_locked = set(), 0, 0, {}, {}
    waits, waits_locked, last_reply = 0, 0, None
    for t, kind, n in events:
        if kind == 0:
            waiting.discard(n)
            last_reply = t[0]
            continue
        q = inside[n]
        starts = not waiting
        waits_too = starts and (last_reply is None or t[0] - last_reply >= gap)
        waiting.add(n)
        trips += starts
        waits += waits_too
        names[q["name"]] = names.get(q["name"], 0) + 1
        if locked(q):
            trips_locked += starts
            waits_locked += waits_too
            names_locked[q["name"]] = names_locked.get(q["name"], 0) + 1
    ends = [q["done"][0] for q in inside if q["done"]]
    return {
        "requests": len(inside), "round_trips": trips,
        # From the first request sent to the last reply.
        "span_ms": round((max(ends) - inside[0]["sent"][0]) * 1000, 1) if ends else None,
        "requests_locked": sum(names_locked.values()), "round_trips_locked": trips_locked,
        "client_round_trips": waits, "client_round_trips_locked": waits_locked,
        "lock_held_ms": [None if b is None else round((b[0] - a[0]) * 1000, 1)
                         for a, b in spans],
        "unanswered": sum(1 for q in inside if q["done"] is None),
        "by_request": dict(sorted(names.items(), key=lambda kv: -kv[1])),
        "by_request_locked": dict(sorted(names_locked.items(), key=lambda kv: -kv[1])),
    }


def round_trips(requests, gap=0.0):
    """Round trips of requests in time order: one starts when none awaits its reply (and,
    with `gap`, the last reply left at least that long before; see measure)."""
    events = sorted([(q["sent"], 1, n) for n, q in enumerate(requests)]
                    + [(q["done"], 0, n) for n, q in enumerate(requests) if q["done"]])
    waiting, trips, last_reply = set(), 0, None
    for t, kind, n in events:
        if kind == 0:
            waiting.discard(n)
            last_reply = t[0]
        else:
            trips += not waiting and (last_reply is None or t[0] - last_reply >= gap)
            waiting.add(n)
    return trips


def awaited(requests):
    """Seconds during which at least one of the requests awaited its reply at the server's
    port: the server's (and the wire's past the capture) share of a span, not the client's."""
    total, end = 0.0, None
    for a, b in sorted((q["sent"][0], q["done"][0]) for q in requests if q["done"]):
        if end is None or a > end:
            total, end = total + b - a, b
        elif b > end:
            total, end = total + b - end, b
    return total


def holds(requests, gap=0.0):
    """Every hold of the write lock, read on the connection that took it, for captures of
    many clients: from the reply granting the exclusive lock to that connection's next
    unlock request. The lock is exclusive, so one connection's grant and unlock pair up,
    though one PC's programs share a connection: its requests meanwhile are the holder's
    and, rarely, those of another program of that PC (its refused tries at the lock are
    left out). A hold that wrote is a post's; the others are readers' (over SMB)."""
    by_conn = {}
    for q in requests:
        by_conn.setdefault(q["conn"], []).append(q)
    out = []
    for conn, qs in by_conn.items():
        qs.sort(key=lambda q: q["sent"])
        start, inside = None, []
        for q in qs:
            if start is None:
                if q["lock"] == "exclusive" and q["ok"] and q["done"]:
                    start, inside = q["done"], []
                continue
            if q["sent"] <= start or (q["lock"] in ("exclusive", "shared") and not q["ok"]):
                continue
            inside.append(q)
            if q["lock"] == "unlock":
                out.append({"from": start[0], "to": q["sent"][0],
                            "ms": round((q["sent"][0] - start[0]) * 1000, 1),
                            "requests": len(inside), "round_trips": round_trips(inside),
                            "client_round_trips": round_trips(inside, gap),
                            "server_ms": round(awaited(inside) * 1000, 1),
                            "wrote": any(x["name"] == "WRITE" for x in inside),
                            "conn": "%d->%d" % (conn[1], conn[3])})
                start = None
    return sorted(out, key=lambda h: h["from"])


def requests_of(path, port):
    conns = streams(path, {port})
    smb = any(d[4:8] == b"\xfeSMB" for k, (d, _) in conns.items() if k[3] == port)
    return ("smb" if smb else "nfs"), (smb_requests if smb else nfs_requests)(conns, port)


def analyse(path, port, mark_port, gap=0.0):
    """{phase: measure(...)} for every NAME-begin ... NAME-end pair of markers, and 'all'."""
    protocol, requests = requests_of(path, port)
    result = {"protocol": protocol, "all": measure(requests, gap=gap)}
    marks = markers(streams(path, {mark_port}), mark_port)
    for text, t in marks:
        if text.endswith("-begin"):
            name = text[:-len("-begin")]
            ends = [u for x, u in marks if x == name + "-end" and u > t]
            if ends:
                result[name] = measure(requests, t, ends[0], gap)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("capture")
    ap.add_argument("--port", type=int, required=True, help="the file server's port")
    ap.add_argument("--mark-port", type=int, default=0, help="the markers' port")
    ap.add_argument("--delay-ms", type=float, default=0,
                    help="the delay the relay added to each round trip")
    ap.add_argument("--list", action="store_true",
                    help="each request instead: ms from the first, ms to its reply, name, lock")
    args = ap.parse_args()
    if args.list:
        _, requests = requests_of(args.capture, args.port)
        requests.sort(key=lambda q: q["sent"])
        marks = markers(streams(args.capture, {args.mark_port}), args.mark_port)
        t0 = requests[0]["sent"][0] if requests else 0
        for q in requests:
            while marks and marks[0][1] < q["sent"]:
                print("-- %s" % marks.pop(0)[0])
            print("%9.1f %7s %-16s %s" % ((q["sent"][0] - t0) * 1000,
                                          "%.1f" % ((q["done"][0] - q["sent"][0]) * 1000)
                                          if q["done"] else "-", q["name"], q["lock"] or ""))
        for text, _ in marks:
            print("-- %s" % text)
        return
    json.dump(analyse(args.capture, args.port, args.mark_port, args.delay_ms / 1000),
              sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
