#!/usr/bin/env python3
"""Scrape benchmark: the exporter beside the database-work floor, on one simulator.

For each fixture (the demo fixture and a large generated one) it starts hdbsim, then
  - the exporter: latency of a metrics request (median, p99) over sequential requests
    and its CPU time per request (from /proc/PID/stat);
  - the floor (../shared/peers/scrape-floor-go): the same database work done by go-hdb
    alone, two passes per scrape, on the same simulator: median and p99 wall time and
    CPU per scrape;
  - the exporter's RSS: idle before the first request, after 1,000 sequential requests,
    at the peak of a burst of 50 concurrent scrapers (with its error count and latency),
    and 10 s after the burst;
and prints the two side by side with their ratios. With --soak N it also samples RSS
along N more requests (memory must stay flat).

  bench.py --build DIR [--fixtures demo,large] [--requests N] [--sequential N]
           [--burst N] [--soak N] [--floor PATH] [--hosts N] [--services N]
           [--shared-memory N]
"""
import argparse
import http.client
import json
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
ROOT = os.path.dirname(os.path.dirname(HERE))
DEMO = os.path.join(ROOT, "demo", "hana-demo.json")
# The peers sit in ../shared beside the checkout (or beside the folder of worktrees).
FLOOR_DIR = next((d for d in (os.path.join(os.path.dirname(ROOT), "shared", "peers",
                                           "scrape-floor-go"),
                              os.path.join(os.path.dirname(os.path.dirname(ROOT)), "shared",
                                           "peers", "scrape-floor-go"))
                  if os.path.isdir(d)),
                 os.path.join(os.path.dirname(ROOT), "shared", "peers", "scrape-floor-go"))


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
    """Latencies (sorted) and the errors of `total` requests by `concurrency` scrapers."""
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
            except Exception as e:  # noqa: BLE001 - counted and reported
                with lock:
                    errors.append(str(e))
                continue
            with lock:
                latencies.append(elapsed)

    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    latencies.sort()
    return latencies, errors


def pct(sorted_values, p):
    if not sorted_values:
        return float("nan")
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


class Sim:
    def __init__(self, build, fixture, log=None):
        cmd = [os.path.join(build, "hdbsim"), "--listen", "127.0.0.1:0", "--fixture", fixture]
        if log:
            cmd += ["--log", log]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening on ([\d.]+):(\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("hdbsim: %r" % line)
        self.port = m.group(2)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Exporter:
    def __init__(self, build, sim_port, user, password, log_path):
        env = {"HOST": "127.0.0.1", "PORT": sim_port, "USER": user, "PASS": password,
               "TIMEOUT": "30", "PATH": "/usr/bin:/bin"}
        # Allocator settings of the benchmark's own environment reach the exporter.
        env.update({k: v for k, v in os.environ.items()
                    if k.startswith("MALLOC_") or k == "GLIBC_TUNABLES"})
        self.port = free_port()
        self.proc = subprocess.Popen([os.path.join(build, "moltrix"),
                                      "--web.listen-address=127.0.0.1:%d" % self.port,
                                      "--log.level=error"], env=env,
                                     stderr=open(log_path, "w"))
        wait_port(self.port)
        self.pid = self.proc.pid

    def rss_mib(self):
        return proc_status_kib(self.pid, "VmRSS") / 1024

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def unescape(sql):
    return sql.replace("\\n", "\n").replace("\\t", "\t")


def pass_statements(build, fixture, user, password, tmp):
    """The statements of one pass as the exporter sends them, in order, read from the
    simulator's log of one request (its first connection)."""
    log = os.path.join(tmp, "discover.log")
    sim = Sim(build, fixture, log)
    exporter = None
    try:
        exporter = Exporter(build, sim.port, user, password, os.path.join(tmp, "discover.err"))
        scrape(exporter.port)
    finally:
        if exporter:
            exporter.stop()
        sim.stop()
    statements, started = [], False
    with open(log) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("login "):
                started = True
            elif line == "disconnect" and started:
                break
            elif started and line.startswith("execute "):
                statements.append(unescape(line[len("execute "):]))
    return statements


def floor_binary(path):
    if os.path.exists(path):
        return path
    build_sh = os.path.join(os.path.dirname(path), "build.sh")
    if os.path.exists(build_sh):
        try:
            subprocess.check_call(["sh", build_sh], stdout=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError) as e:
            print("floor: cannot build %s (%s)" % (path, e))
    return path if os.path.exists(path) else None


def run_floor(binary, sim_port, user, password, queries, n):
    out = subprocess.run([binary, "127.0.0.1", sim_port, user, password, queries, str(n)],
                         capture_output=True, text=True, timeout=600)
    for line in out.stdout.splitlines():
        if line.startswith("FLOOR "):
            return {k: float(v) for k, v in (kv.split("=") for kv in line.split()[1:])}
    raise RuntimeError("floor failed: %s %s" % (out.stdout[-300:], out.stderr[-300:]))


def bench_fixture(args, name, fixture, user, password, tmp):
    print("== fixture %s (%s)" % (name, fixture))
    statements = pass_statements(args.build, fixture, user, password, tmp)
    queries = os.path.join(tmp, name + "-queries.json")
    with open(queries, "w") as f:
        json.dump(statements, f)

    sim = Sim(args.build, fixture)
    exporter = None
    try:
        exporter = Exporter(args.build, sim.port, user, password,
                            os.path.join(tmp, name + "-moltrix.log"))
        idle = exporter.rss_mib()
        _, size = scrape(exporter.port)
        scrape(exporter.port)
        done = 2
        print("page %d bytes; %d statements per pass" % (size, len(statements)))

        cpu0 = proc_cpu_seconds(exporter.pid)
        lat, errors = run_load(exporter.port, 1, args.requests)
        cpu_ms = (proc_cpu_seconds(exporter.pid) - cpu0) / max(len(lat), 1) * 1e3
        done += args.requests
        if errors:
            raise RuntimeError("sequential requests failed: %s" % errors[0])

        floor = None
        binary = floor_binary(args.floor)
        if binary:
            floor = run_floor(binary, sim.port, user, password, queries, args.requests)

        if done < args.sequential:
            _, errors = run_load(exporter.port, 1, args.sequential - done)
            if errors:
                raise RuntimeError("sequential requests failed: %s" % errors[0])
            done = args.sequential
        after_seq = exporter.rss_mib()

        peak = [0.0]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                peak[0] = max(peak[0], exporter.rss_mib())
                stop.wait(0.01)

        watcher = threading.Thread(target=watch)
        watcher.start()
        cpu0 = proc_cpu_seconds(exporter.pid)
        t0 = time.perf_counter()
        burst_lat, burst_errors = run_load(exporter.port, 50, args.burst)
        burst_wall = time.perf_counter() - t0
        burst_cpu = (proc_cpu_seconds(exporter.pid) - cpu0) / max(len(burst_lat), 1) * 1e3
        stop.set()
        watcher.join()
        peak[0] = max(peak[0], exporter.rss_mib())
        time.sleep(10)
        after_burst = exporter.rss_mib()

        med, p99 = statistics.median(lat) * 1e3, pct(lat, 99) * 1e3
        print("%-34s %12s %12s %8s" % ("", "exporter", "floor", "ratio"))
        if floor:
            fmed, fp99, fcpu = floor["median_ms"], floor["p99_ms"], floor["cpu_ms_per_scrape"]
            print("%-34s %12.2f %12.2f %8.2f" % ("latency median (ms)", med, fmed, med / fmed))
            print("%-34s %12.2f %12.2f %8.2f" % ("latency p99 (ms)", p99, fp99, p99 / fp99))
            print("%-34s %12.2f %12.2f %8.2f" % ("CPU per request (ms)", cpu_ms, fcpu,
                                                 cpu_ms / fcpu))
            print("%-34s %12.2f %12s %8.3f" % ("exporter CPU / floor wall", cpu_ms, "",
                                               cpu_ms / fmed))
            print("floor: %d scrapes, %d rows per scrape" % (floor["n"], floor["rows_per_scrape"]))
        else:
            print("%-34s %12.2f" % ("latency median (ms)", med))
            print("%-34s %12.2f" % ("latency p99 (ms)", p99))
            print("%-34s %12.2f" % ("CPU per request (ms)", cpu_ms))
            print("floor: not available (%s)" % args.floor)
        print("RSS (MiB): idle %.1f, after %d sequential requests %.1f, burst peak %.1f, "
              "10 s after the burst %.1f" % (idle, done, after_seq, peak[0], after_burst))
        print("burst: 50 scrapers, %d requests, %d errors, median %.1f ms, p99 %.1f ms, "
              "%.1f req/s, exporter CPU %.2f ms/request"
              % (len(burst_lat) + len(burst_errors), len(burst_errors),
                 statistics.median(burst_lat) * 1e3 if burst_lat else float("nan"),
                 pct(burst_lat, 99) * 1e3, len(burst_lat) / burst_wall, burst_cpu))
        if burst_errors:
            print("burst: first error: %s" % burst_errors[0])

        if args.soak:
            samples = []
            soaked = 0
            step = max(args.soak // 20, 1)
            while soaked < args.soak:
                n = min(step, args.soak - soaked)
                run_load(exporter.port, 8, n)
                soaked += n
                samples.append(proc_status_kib(exporter.pid, "VmRSS"))
            first, last = samples[0], samples[-1]
            print("soak: %d requests; RSS (MiB) along the way: %s"
                  % (soaked, " ".join("%.1f" % (kib / 1024) for kib in samples)))
            print("soak: RSS first sample %.1f MiB, last %.1f MiB, growth %.1f%%; peak RSS %.1f MiB"
                  % (first / 1024, last / 1024, (last - first) * 100.0 / first,
                     proc_status_kib(exporter.pid, "VmHWM") / 1024))
    finally:
        if exporter:
            exporter.stop()
        sim.stop()


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--build", required=True)
    a.add_argument("--fixtures", default="demo,large")
    a.add_argument("--requests", type=int, default=200, help="sequential requests timed")
    a.add_argument("--sequential", type=int, default=1000,
                   help="sequential requests before the RSS figure")
    a.add_argument("--burst", type=int, default=500, help="requests of the 50-scraper burst")
    a.add_argument("--soak", type=int, default=0)
    a.add_argument("--floor", default=os.path.join(FLOOR_DIR, "floor-go-hdb"))
    a.add_argument("--hosts", type=int, default=4)
    a.add_argument("--services", type=int, default=400)
    a.add_argument("--shared-memory", type=int, default=4000)
    args = a.parse_args()

    tmp = tempfile.mkdtemp(prefix="moltrix-bench-")
    with open("/proc/loadavg") as f:
        print("load average: %s" % " ".join(f.read().split()[:3]))
    for name in args.fixtures.split(","):
        if name == "demo":
            with open(DEMO) as f:
                user = json.load(f)["users"][0]
            bench_fixture(args, "demo", DEMO, user["name"], user["password"], tmp)
        elif name == "large":
            fixture = os.path.join(tmp, "large.json")
            subprocess.check_call([sys.executable, os.path.join(HERE, "make_fixture.py"), "--out",
                                   fixture, "--hosts", str(args.hosts), "--services",
                                   str(args.services), "--shared-memory",
                                   str(args.shared_memory)])
            print("large fixture: %d hosts, %d services, %d shared-memory rows"
                  % (args.hosts, args.services, args.shared_memory))
            bench_fixture(args, "large", fixture, "SYSTEM", "Manager1", tmp)
        else:
            sys.exit("unknown fixture %r (demo, large)" % name)
    with open("/proc/loadavg") as f:
        print("load average: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
