#!/usr/bin/env python3
"""HTTP flood benchmark: the exporter (against the simulator) held by many idle or
half-sent connections, and hit by oversized requests.

For each round it reports, per scenario, what one held connection costs the exporter
(resident memory, threads, descriptors) and the latency of a real metrics request while
they are held:

  idle       N connections opened and left silent
  half-sent  N connections that sent part of a request header and stopped
  oversized  200 clients at once with a 2 MiB header (431), a 100 KiB target (414) and a
             900 KiB header line (served)
  soak       --soak cycles on one exporter of holding N connections (half idle, half
             half-sent), a scrape, and letting them all go: resident memory and
             descriptors after each cycle must stay flat

N is --connections (default 50000), lowered to what the descriptor limits of this
process and of the exporter allow (both take the hard limit; raise it with ulimit -Hn
as root). Loopback only; every wait is bounded.

  flood.py --build DIR [--moltrix PATH] [--connections N] [--rounds R] [--scrapes S]
"""
import argparse
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "scrape"))
from bench import free_port, proc_status_kib as status_kib  # noqa: E402


def threads(pid):
    return status_kib(pid, "Threads")


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def request(port, raw, limit=60):
    """Sends raw bytes on a fresh connection; returns (status, seconds, body bytes)."""
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=limit)
    try:
        s.sendall(raw)
    except OSError:
        pass  # the server may answer and close before it read everything
    data = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    elapsed = time.perf_counter() - start
    m = re.match(rb"HTTP/1\.1 (\d+)", data)
    return (int(m.group(1)) if m else 0), elapsed, len(data)


def scrape_latencies(port, count):
    out = []
    for _ in range(count):
        status, elapsed, size = request(
            port, b"GET /metrics HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        if status != 200:
            raise RuntimeError("metrics request answered %d" % status)
        out.append(elapsed)
    return out


def spread(values, unit="", scale=1.0, fmt="%.2f"):
    v = sorted(x * scale for x in values)
    return ("min " + fmt + " / median " + fmt + " / max " + fmt + "%s") % (
        v[0], statistics.median(v), v[-1], unit)


def wait_until(predicate, limit=30):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            if predicate():
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def hold(port, n, first_bytes):
    """Opens n connections, sends first_bytes on each (when any), and makes sure the
    server has accepted them all: it accepts in order, so an answer on a later
    connection means every earlier one is held."""
    held = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        if first_bytes:
            s.sendall(first_bytes)
        held.append(s)
    status, _, _ = request(port, b"GET / HTTP/1.0\r\n\r\n")
    if status != 200:
        raise RuntimeError("landing page answered %d with connections held" % status)
    return held


def oversized(port, clients=200):
    cases = [
        ("2 MiB header", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"a" * (2 << 20) + b"\r\n\r\n", 431),
        ("100 KiB target", b"GET /" + b"t" * (100 << 10) + b" HTTP/1.1\r\nHost: a\r\n\r\n", 414),
        ("900 KiB line", b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: " + b"v" * (900 << 10)
         + b"\r\n\r\n", 200),
    ]
    results = []
    for name, raw, want in cases:
        got, lock = [], threading.Lock()

        def one():
            status, elapsed, _ = request(port, raw)
            with lock:
                got.append((status, elapsed))

        start = time.perf_counter()
        workers = [threading.Thread(target=one) for _ in range(clients)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        total = time.perf_counter() - start
        right = sum(1 for status, _ in got if status == want)
        results.append((name, want, right, clients, total, [e for _, e in got]))
    return results


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--build", required=True)
    a.add_argument("--moltrix", help="exporter binary (default: BUILD/moltrix)")
    a.add_argument("--connections", type=int, default=50000)
    a.add_argument("--rounds", type=int, default=3)
    a.add_argument("--scrapes", type=int, default=20)
    a.add_argument("--soak", type=int, default=5)
    args = a.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    n = min(args.connections, hard - 300)
    if n < args.connections:
        print("connections: %d asked, %d held (descriptor hard limit %d)" % (args.connections, n, hard))

    tmp = tempfile.mkdtemp(prefix="moltrix-flood-")
    sim = subprocess.Popen([os.path.join(args.build, "hdbsim"), "--listen", "127.0.0.1:0",
                            "--fixture", os.path.join(ROOT, "tests", "fixtures", "realistic.json")],
                           stdout=subprocess.PIPE, text=True)
    try:
        m = re.match(r"listening on ([\d.]+):(\d+)", sim.stdout.readline())
        if not m:
            raise RuntimeError("hdbsim did not start")
        env = {"HOST": "127.0.0.1", "PORT": m.group(2), "USER": "SYSTEM", "PASS": "Manager1",
               "TIMEOUT": "10", "PATH": "/usr/bin:/bin"}
        binary = args.moltrix or os.path.join(args.build, "moltrix")
        log = os.path.join(tmp, "moltrix.log")

        def start_exporter():
            """A fresh exporter, warmed up by a few scrapes; (process, port)."""
            port = free_port()
            p = subprocess.Popen([binary, "--web.listen-address=127.0.0.1:%d" % port,
                                  "--log.level=error"], env=env, stderr=open(log, "a"))
            if not wait_until(lambda: request(port, b"GET / HTTP/1.0\r\n\r\n")[0] == 200, 10):
                raise RuntimeError("exporter did not answer")
            scrape_latencies(port, 5)
            return p, port

        exporter, port = start_exporter()
        base = scrape_latencies(port, args.scrapes)
        print("scrape latency, nothing held: %s" % spread(base, " ms", 1000))
        exporter.kill()
        exporter.wait()

        per_conn = {"idle": [], "half-sent": []}
        for r in range(args.rounds):
            for scenario, first in (("idle", b""),
                                    ("half-sent", b"GET /metrics HTTP/1.1\r\nHost: a\r\nX-Pad: "
                                     + b"p" * 64)):
                exporter, port = start_exporter()
                pid = exporter.pid
                try:
                    rss0, thr0, fd0 = status_kib(pid, "VmRSS"), threads(pid), fds(pid)
                    start = time.perf_counter()
                    held = hold(port, n, first)
                    opened = time.perf_counter() - start
                    rss1, thr1, fd1 = status_kib(pid, "VmRSS"), threads(pid), fds(pid)
                    lat = scrape_latencies(port, args.scrapes)
                    cost = (rss1 - rss0) * 1024.0 / n
                    per_conn[scenario].append(cost)
                    print("round %d, %d %s: %.0f bytes RSS each (RSS %d -> %d KiB), threads %d -> "
                          "%d, descriptors %d -> %d, opened in %.1f s; scrape %s"
                          % (r + 1, n, scenario, cost, rss0, rss1, thr0, thr1, fd0, fd1, opened,
                             spread(lat, " ms", 1000)))
                    for s in held:
                        s.close()
                    if not wait_until(lambda: fds(pid) <= fd0 + 5, 60):
                        raise RuntimeError("connections not released")
                finally:
                    exporter.kill()
                    exporter.wait()
        for scenario, costs in per_conn.items():
            print("%s connection: %s" % (scenario, spread(costs, " bytes", 1, "%.0f")))

        exporter, port = start_exporter()
        try:
            pid = exporter.pid
            for name, want, right, clients, total, times in oversized(port):
                print("oversized, %s: %d of %d answered %d, all in %.2f s; each %s"
                      % (name, right, clients, want, total, spread(times, " ms", 1000)))
            print("exporter after the oversized requests: peak RSS %d KiB, RSS now %d KiB, "
                  "threads %d" % (status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS"), threads(pid)))
        finally:
            exporter.kill()
            exporter.wait()
        exporter, port = start_exporter()
        try:
            pid = exporter.pid
            fd0 = fds(pid)
            after = []
            for c in range(args.soak):
                held = hold(port, n // 2, b"") + hold(port, n - n // 2,
                                                     b"GET /metrics HTTP/1.1\r\nHost: a\r\nX: ")
                scrape_latencies(port, 1)
                for s in held:
                    s.close()
                if not wait_until(lambda: fds(pid) <= fd0 + 5, 60):
                    raise RuntimeError("connections not released in soak cycle %d" % (c + 1))
                after.append((status_kib(pid, "VmRSS"), fds(pid)))
            print("soak, %d cycles of %d connections: RSS after each %s KiB; descriptors %s"
                  % (args.soak, n, " ".join(str(r) for r, _ in after),
                     " ".join(str(f) for _, f in after)))
        finally:
            exporter.kill()
            exporter.wait()
        lines = open(log).read().splitlines()
        print("exporter log: %d lines%s" % (len(lines), (", first: " + lines[0]) if lines else ""))
    finally:
        sim.kill()
        sim.wait()


if __name__ == "__main__":
    sys.exit(main())
