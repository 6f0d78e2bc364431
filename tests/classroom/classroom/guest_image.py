"""The guests' kernel (Debian's cloud kernel, fetched once), its modules and the
busybox initramfs with examdb and the classroom driver."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import time

from .common import GCONV_MODULES, GUEST_MODULES, KERNEL_PACKAGE, Skip, log, run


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
