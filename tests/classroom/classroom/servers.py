"""The file servers on 127.0.0.1: Samba and nfs-ganesha."""

import os
import signal
import socket
import subprocess
import time

from .common import NFS_LEASE, free_port, run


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
