#!/usr/bin/env python3
"""Scrape benchmark: the exporter against the simulator with a large fixture.

Reports the latency of a metrics request (median, p99) for 1 and 50 concurrent
scrapers, the exporter's CPU time per request (from /proc/PID/stat), its peak RSS, and
its RSS sampled along a long run of requests (memory must stay flat).

  bench.py --build DIR [--requests N] [--soak N] [--services N] [--shared-memory N]
"""
import argparse
import http.client
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def scrape(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    start = time.perf_counter()
    conn.request("GET", "/metrics")
    resp = conn.getresponse()
    body = resp.read()
    elapsed = time.perf_counter() - start
    conn.close()
    if resp.status != 200:
        raise RuntimeError("status %d: %s" % (resp.status, body[:300]))
    return elapsed, len(body)


def run_load(port, concurrency, total):
    latencies, lock, errors = [], threading.Lock(), []
    remaining = [total]

    def worker():
        while True:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
            try:
                elapsed, _ = scrape(port)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(str(e))
                return
            with lock:
                latencies.append(elapsed)

    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError(errors[0])
    latencies.sort()
    return latencies


def pct(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(round(p / 100 * (len(sorted_values) - 1))))]


def wait_port(port, limit=10):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d not listening" % port)


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--build", required=True)
    a.add_argument("--requests", type=int, default=200)
    a.add_argument("--soak", type=int, default=10000)
    a.add_argument("--hosts", type=int, default=4)
    a.add_argument("--services", type=int, default=400)
    a.add_argument("--shared-memory", type=int, default=4000)
    args = a.parse_args()

    tmp = tempfile.mkdtemp(prefix="moltrix-bench-")
    fixture = os.path.join(tmp, "large.json")
    subprocess.check_call([sys.executable, os.path.join(HERE, "make_fixture.py"), "--out", fixture,
                           "--hosts", str(args.hosts), "--services", str(args.services),
                           "--shared-memory", str(args.shared_memory)])
    sim = subprocess.Popen([os.path.join(args.build, "hdbsim"), "--listen", "127.0.0.1:0",
                            "--fixture", fixture], stdout=subprocess.PIPE, text=True)
    exporter = None
    try:
        line = sim.stdout.readline()
        m = re.match(r"listening on ([\d.]+):(\d+)", line)
        if not m:
            raise RuntimeError("hdbsim: %r" % line)
        port = free_port()
        env = {"HOST": "127.0.0.1", "PORT": m.group(2), "USER": "SYSTEM", "PASS": "Manager1",
               "TIMEOUT": "30", "PATH": "/usr/bin:/bin"}
        exporter = subprocess.Popen([os.path.join(args.build, "moltrix"),
                                     "--web.listen-address=127.0.0.1:%d" % port,
                                     "--log.level=error"], env=env,
                                    stderr=open(os.path.join(tmp, "moltrix.log"), "w"))
        wait_port(port)
        pid = exporter.pid
        _, size = scrape(port)
        print("fixture: %d hosts, %d services, %d shared-memory rows; page %d bytes"
              % (args.hosts, args.services, args.shared_memory, size))

        for conc in (1, 50):
            cpu0 = proc_cpu_seconds(pid)
            t0 = time.perf_counter()
            lat = run_load(port, conc, args.requests)
            wall = time.perf_counter() - t0
            cpu = proc_cpu_seconds(pid) - cpu0
            print("concurrency %2d: %d requests, median %.1f ms, p99 %.1f ms, %.1f req/s, "
                  "exporter CPU %.2f ms/request"
                  % (conc, len(lat), statistics.median(lat) * 1e3, pct(lat, 99) * 1e3,
                     len(lat) / wall, cpu / len(lat) * 1e3))
        print("peak RSS after load: %.1f MiB" % (proc_status_kib(pid, "VmHWM") / 1024))

        if args.soak:
            samples = []
            done = 0
            step = max(args.soak // 20, 1)
            while done < args.soak:
                n = min(step, args.soak - done)
                run_load(port, 8, n)
                done += n
                samples.append((done, proc_status_kib(pid, "VmRSS")))
            first, last = samples[0][1], samples[-1][1]
            print("soak: %d requests; RSS (MiB) along the way: %s"
                  % (done, " ".join("%.1f" % (kib / 1024) for _, kib in samples)))
            print("soak: RSS first sample %.1f MiB, last %.1f MiB, growth %.1f%%; peak RSS %.1f MiB"
                  % (first / 1024, last / 1024, (last - first) * 100.0 / first,
                     proc_status_kib(pid, "VmHWM") / 1024))
    finally:
        if exporter:
            exporter.kill()
            exporter.wait()
        sim.terminate()
        try:
            sim.wait(5)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


if __name__ == "__main__":
    main()
