#!/usr/bin/env python3
"""The exporter against a hostile database: memory, time and descriptors under attack.

  bench.py --build DIR lying   [--scrapers 200] [--rounds 3]
      200 concurrent scrapes against a database whose first login reply claims a 127 MiB
      message and then stalls; reports the exporter's peak RSS per round.
  bench.py --build DIR resolver [--requests 5] [--rounds 3]
      in a private network namespace whose resolv.conf names a server that never
      answers, with TIMEOUT=2: the time one pass takes to fail (a request runs two),
      alone and with 50 concurrent scrapers, and the exporter's peak thread count.
  bench.py --build DIR soak [--scrapes 200]
      for each attack (stall, drip, garbage, lying length, close mid-reply, stall on
      close), scrapes at 20 at a time; reports the time per request and the exporter's
      open descriptors and RSS before and after (they must come back).

The attacks come from build/hdbfault in front of build/hdbsim with
tests/fixtures/realistic.json.
"""
import argparse
import fcntl
import http.client
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "scrape"))
from bench import free_port, wait_port  # noqa: E402 - the scrape benchmark's helpers
from bench import proc_status_kib as status_kib  # noqa: E402
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "realistic.json")
SILENT_NAME = "hana.moltrix-bench.example"


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def start_listening(argv, **kw):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, **kw)
    line = p.stdout.readline()
    m = re.match(r"listening on ([\d.]+):(\d+)", line)
    if not m:
        p.kill()
        raise RuntimeError("%s: %r" % (argv[0], line))
    return p, int(m.group(2))


def scrape(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    start = time.perf_counter()
    conn.request("GET", "/metrics")
    resp = conn.getresponse()
    body = resp.read()
    conn.close()
    return time.perf_counter() - start, resp.status, body


def concurrent(port, n, total=None):
    """`total` scrapes (default n), n at a time; returns latencies and failures."""
    total = n if total is None else total
    lock, lat, errors, left = threading.Lock(), [], [], [total]

    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            try:
                t, status, _ = scrape(port)
                with lock:
                    lat.append(t)
                    if status != 200:
                        errors.append("status %d" % status)
            except Exception as e:  # noqa: BLE001 - counted
                with lock:
                    errors.append(str(e))

    threads = [threading.Thread(target=worker) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return lat, errors


class Sampler:
    """Samples the exporter's RSS and thread count every 20 ms while running."""

    def __init__(self, pid):
        self.pid, self.rss, self.threads, self.stop = pid, 0, 0, False
        self.t = threading.Thread(target=self.run)
        self.t.start()

    def run(self):
        while not self.stop:
            try:
                self.rss = max(self.rss, status_kib(self.pid, "VmRSS"))
                self.threads = max(self.threads, status_kib(self.pid, "Threads"))
            except OSError:
                return
            time.sleep(0.02)

    def done(self):
        self.stop = True
        self.t.join()
        return self


class Stack:
    """hdbsim, hdbfault with the given rules in front of it, and the exporter."""

    def __init__(self, build, rules, timeout, host="127.0.0.1", port=None, extra_env=None):
        self.tmp = tempfile.mkdtemp(prefix="moltrix-hostile-")
        self.procs = []
        if port is None:
            sim, sim_port = start_listening([os.path.join(build, "hdbsim"), "--listen",
                                             "127.0.0.1:0", "--fixture", FIXTURE])
            self.procs.append(sim)
            argv = [os.path.join(build, "hdbfault"), "--upstream", "127.0.0.1:%d" % sim_port]
            for r in rules:
                argv += ["--rule", r]
            fault, port = start_listening(argv, stderr=subprocess.DEVNULL)
            self.procs.append(fault)
        self.port = free_port()
        env = {"HOST": host, "PORT": str(port), "USER": "SYSTEM", "PASS": "Manager1",
               "TIMEOUT": str(timeout), "PATH": "/usr/bin:/bin"}
        env.update(extra_env or {})
        self.exporter = subprocess.Popen(
            [os.path.join(build, "moltrix"), "--web.listen-address=127.0.0.1:%d" % self.port,
             "--log.level=fatal"], env=env, stderr=open(os.path.join(self.tmp, "log"), "w"))
        self.procs.append(self.exporter)
        wait_port(self.port)
        self.pid = self.exporter.pid

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def spread(values, unit, fmt="%.1f"):
    return ("median " + fmt + " %s (min " + fmt + ", max " + fmt + ", %d runs)") % (
        statistics.median(values), unit, min(values), max(values), len(values))


def bench_lying(args):
    peaks, hwms, idles, walls = [], [], [], []
    for _ in range(args.rounds):
        stack = Stack(args.build, ["authenticate:lie=133169120"], timeout=3)
        try:
            idles.append(status_kib(stack.pid, "VmRSS") / 1024)
            sampler = Sampler(stack.pid)
            t0 = time.perf_counter()
            lat, errors = concurrent(stack.port, args.scrapers)
            walls.append(time.perf_counter() - t0)
            sampler.done()
            peaks.append(sampler.rss / 1024)
            hwms.append(status_kib(stack.pid, "VmHWM") / 1024)
            if errors:
                print("  %d failed requests: %s" % (len(errors), errors[0]))
        finally:
            stack.close()
    print("lying length, %d concurrent scrapes (TIMEOUT=3):" % args.scrapers)
    print("  idle RSS      " + spread(idles, "MiB"))
    print("  peak RSS      " + spread(hwms, "MiB") + "   (sampled every 20 ms: " +
          spread(peaks, "MiB") + ")")
    print("  burst wall    " + spread(walls, "s", "%.2f"))


def loopback_up():
    """Brings up the new network namespace's loopback device (SIOCGIFFLAGS, SIOCSIFFLAGS)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH", b"lo", 0))[:18])[1]
    fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))
    s.close()


def bench_resolver(args):
    if os.environ.get("MOLTRIX_BENCH_IN_NETNS") != "1":
        # Again inside private network and mount namespaces, with a silent name server.
        env = dict(os.environ, MOLTRIX_BENCH_IN_NETNS="1")
        cmd = ["unshare", "-n", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-n", "-m"]
        sys.exit(subprocess.call(cmd + [sys.executable] + sys.argv, env=env))
    subprocess.check_call(["mount", "--make-rprivate", "/"])
    loopback_up()
    tmp = tempfile.mkdtemp(prefix="moltrix-resolver-")
    for name, text in (("resolv.conf", "nameserver 127.0.0.1\noptions timeout:15 attempts:2\n"),
                       ("nsswitch.conf", "hosts: files dns\n")):
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
        subprocess.check_call(["mount", "--bind", os.path.join(tmp, name), "/etc/" + name])
    dns, _ = start_listening([os.path.join(args.build, "hdbfault"), "--silent-dns",
                              "127.0.0.1:53"])
    try:
        alone, burst, threads = [], [], []
        for _ in range(args.rounds):
            stack = Stack(args.build, [], timeout=2, host=SILENT_NAME, port=30015)
            try:
                lat, _ = concurrent(stack.port, 1, args.requests)
                alone += [t / 2 for t in lat]
                sampler = Sampler(stack.pid)
                lat, errors = concurrent(stack.port, 50)
                sampler.done()
                burst += [t / 2 for t in lat]
                threads.append(sampler.threads)
            finally:
                stack.close()
        print("silent resolver, TIMEOUT=2 (time per pass = request time / 2):")
        print("  one scraper   " + spread(alone, "s", "%.3f"))
        print("  50 scrapers   " + spread(burst, "s", "%.3f"))
        print("  peak threads  " + spread(threads, "", "%d"))
    finally:
        dns.terminate()
        dns.wait()


SOAK_RULES = [
    ("stall on execute", "executedirect:stall"),
    ("drip 50 ms/byte", "executedirect:drip=50"),
    ("garbage", "executedirect:garbage=4096"),
    ("lying length", "authenticate:lie=133169120"),
    ("close mid-reply", "executedirect:cut"),
    ("close mid-reply on close", "closeresultset:cut"),
    ("stall on close", "closeresultset:stall"),
]


def bench_soak(args):
    print("soak, %d scrapes per attack, 20 at a time, TIMEOUT=1:" % args.scrapes)
    for name, rule in SOAK_RULES:
        stack = Stack(args.build, [rule], timeout=1)
        try:
            concurrent(stack.port, 1)  # warm up
            fd0, rss0 = open_fds(stack.pid), status_kib(stack.pid, "VmRSS") / 1024
            t0 = time.perf_counter()
            lat, errors = concurrent(stack.port, 20, args.scrapes)
            wall = time.perf_counter() - t0
            time.sleep(0.5)  # let the last connections close
            fd1, rss1 = open_fds(stack.pid), status_kib(stack.pid, "VmRSS") / 1024
            print("  %-26s request median %.2f s, max %.2f s; %.1f s wall; fds %d -> %d; "
                  "RSS %.1f -> %.1f MiB (peak %.1f)%s"
                  % (name, statistics.median(lat), max(lat), wall, fd0, fd1, rss0, rss1,
                     status_kib(stack.pid, "VmHWM") / 1024,
                     "; %d failed: %s" % (len(errors), errors[0]) if errors else ""))
        finally:
            stack.close()


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default=os.path.join(ROOT, "build"))
    a.add_argument("--scrapers", type=int, default=200)
    a.add_argument("--rounds", type=int, default=3)
    a.add_argument("--requests", type=int, default=5)
    a.add_argument("--scrapes", type=int, default=200)
    a.add_argument("case", choices=["lying", "resolver", "soak"])
    args = a.parse_args()
    {"lying": bench_lying, "resolver": bench_resolver, "soak": bench_soak}[args.case](args)


if __name__ == "__main__":
    main()
