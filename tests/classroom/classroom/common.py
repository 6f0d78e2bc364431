"""Shared by every part of the rig: its constants, log, run and free ports."""

import re
import socket
import subprocess
import time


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
