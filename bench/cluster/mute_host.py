#!/usr/bin/python3
"""Does libpq move on to the next host of a multi-host setting when the first takes the
connection and never answers (a stopped server, a machine paused)?

Two listeners on 127.0.0.1 that accept and say nothing; a setting naming both with
connect_timeout=2. libpq's blocking connect (PQconnectdb) gives the first 2 s and then
tries the second; its asynchronous connect (PQconnectStart and PQconnectPoll, the form a
program with bounds of its own uses) never does: connect_timeout is applied only by the
blocking call. So a program that connects asynchronously must try each host on its own
connection with its own bound, or a stopped first node keeps it from the new leader.
Run in a network namespace of its own:
    ip netns add mute && ip -n mute link set lo up && \\
      ip netns exec mute /usr/bin/python3 bench/cluster/mute_host.py; ip netns del mute
"""
import select
import socket
import threading
import time

import psycopg2
import psycopg2.extensions as ext

reached = {}


def listen(sock, port):
    held = []
    while True:
        c, _ = sock.accept()
        reached[port] = time.time()
        held.append(c)


def main():
    for port in (7001, 7002):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(5)
        threading.Thread(target=listen, args=(s, port), daemon=True).start()
    dsn = ("host=127.0.0.1,127.0.0.1 port=7001,7002 dbname=x user=x sslmode=disable "
           "connect_timeout=2")
    c = psycopg2.connect(dsn, async_=1)
    end = time.monotonic() + 8
    while time.monotonic() < end:
        state = c.poll()
        fd = c.fileno()
        select.select([fd] if state == ext.POLL_READ else [],
                      [fd] if state == ext.POLL_WRITE else [], [], 0.2)
    print(f"asynchronous connect, 8 s: the second host tried: {7002 in reached}")
    c.close()
    reached.clear()
    t0 = time.time()
    try:
        psycopg2.connect(dsn)
    except psycopg2.OperationalError:
        pass
    after = f"after {reached[7002] - t0:.1f} s" if 7002 in reached else "never"
    print(f"blocking connect: the second host tried {after}")


if __name__ == "__main__":
    main()
