#!/usr/bin/env python3
"""Update-cycle benchmark: cycles of many keys against the local fake service.

Usage: bench/cycle.py BUILD_DIR [--keys 1,10,100,1000,5000] [--rounds R]
                                [--memory N]

Starts the fake service of the tests on loopback (sync answers empty, so a
cycle of K keys makes K sync requests and one address request). For each key
count, in alternating rounds, it runs three real update cycles in one process
(bench_cycle: the program's Downloader and UpdateCycle, timed from inside, so
without its process start) and the baseline: one curl process fetching the
same K sync URLs and the address URL one after another over one reused
connection (timed as a whole process). It prints wall and CPU time per
request of both, and the ratios round by round as min/median/max: for the
first cycle of a process, which also starts the TLS library and the network
thread, and for the cycles that follow it, as the running program makes one
every five minutes (each on a new connection, as the program's are).

The desktop's proxy settings are asked as the program asks them, although
the service is on loopback (for which Qt asks nothing by itself); they come
from the environment (a proxy for HTTPS, loopback excepted). A third run in
each round asks them the way Qt does by itself, for the whole URL of every
request, and its CPU per request is compared with the program's.

--memory N: then a run of N requests (cycles of 999 keys, 1000 requests each)
against a service that closes the connection after every answer, so that
every request makes a new TLS connection, and, as a contrast, the same run
over kept connections; prints the resident memory every 1,000 requests and
its growth from the first reading.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

from benchlib import bench_program, fake_service, ratio_line, summary

EMPTY_ANSWERS = {"/sync/*": {"body": ""}, "/addr": {"body": "203.0.113.7\n"}}
CLOSING_ANSWERS = {path: dict(answer, close=True) for path, answer in EMPTY_ANSWERS.items()}


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# The desktop's proxy settings, from the environment as a desktop may have
# them: the proxy library answers from these and looks nowhere else (no
# search of the network for a proxy), and they send loopback direct.
PROXY_ENV = dict(os.environ, https_proxy="http://127.0.0.1:9", no_proxy="127.0.0.1")


def cycle_runs(bench_cycle, base, ca, keys, cycles, proxies="program"):
    out = subprocess.run([bench_cycle, base, ca, str(keys), str(cycles), proxies], check=True,
                         capture_output=True, text=True, env=PROXY_ENV).stdout
    return [json.loads(line) for line in out.splitlines()]


def curl_run(base, ca, keys, work):
    config = os.path.join(work, f"curl-{keys}.conf")
    if not os.path.exists(config):
        with open(config, "w") as f:
            for i in range(keys):
                f.write(f'url = "{base}/sync/key{i:03d}"\noutput = "/dev/null"\n')
            f.write(f'url = "{base}/addr"\noutput = "/dev/null"\n')
    cpu_before = children_cpu()
    started = time.monotonic()
    subprocess.run(["curl", "--silent", "--fail-early", "--cacert", ca, "--parallel-max", "1", "-K", config],
                   check=True)
    return {"wall": time.monotonic() - started, "cpu": children_cpu() - cpu_before}


def compare(bench_cycle, base, ca, key_counts, rounds, work):
    for keys in key_counts:
        requests = keys + 1
        first, later, theirs, qt_way = [], [], [], []
        for _ in range(rounds):
            rows = cycle_runs(bench_cycle, base, ca, keys, 3)
            first.append(rows[0])
            later.append({key: statistics.median(row[key] for row in rows[1:]) for key in ("wall", "cpu")})
            theirs.append(curl_run(base, ca, keys, work))
            rows = cycle_runs(bench_cycle, base, ca, keys, 3, "every-request")
            qt_way.append(statistics.median(row["cpu"] for row in rows[1:]))
        print(f"{keys} keys ({requests} requests a cycle), per request:")
        for ours, cycles in ((first, "first cycle"), (later, "later cycles")):
            for key, label in (("wall", "wall"), ("cpu", "CPU ")):
                a = [row[key] / requests for row in ours]
                b = [row[key] / requests for row in theirs]
                print(f"  {label} {cycles}: tarnwick {summary(a, ' ms', 1000, 3)}, curl {summary(b, ' ms', 1000, 3)}")
                print(ratio_line(f"{label} {cycles}, tarnwick / curl", a, b))
        print(ratio_line("CPU later cycles, proxy settings asked for every request (Qt's way) / as the program asks",
                         qt_way, [row["cpu"] for row in later]))


def memory_run(bench_cycle, work, requests):
    cycles = max(1, requests // 1000)
    for label, answers in (("new connection per request", CLOSING_ANSWERS), ("kept connection", EMPTY_ANSWERS)):
        with fake_service(work, answers) as (base, ca):
            rows = cycle_runs(bench_cycle, base, ca, 999, cycles)
        rss = [row["rss_kib"] for row in rows]
        print(f"resident memory, {label}, every 1,000 requests (KiB): {' '.join(str(r) for r in rss)}")
        print(f"  growth from the first 1,000 to {cycles * 1000} requests: {(rss[-1] - rss[0]) / 1024:.2f} MiB; "
              f"CPU per request {statistics.median(r['cpu'] for r in rows):.3f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--keys", default="1,10,100,1000,5000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory", type=int, default=0, help="requests of the memory run; 0: none")
    args = parser.parse_args()
    bench_cycle = bench_program(args.build_dir, "bench_cycle")

    work = tempfile.mkdtemp(prefix="tarnwick-cycle-")
    try:
        if args.keys:
            with fake_service(work, EMPTY_ANSWERS) as (base, ca):
                compare(bench_cycle, base, ca, [int(k) for k in args.keys.split(",")], args.rounds, work)
        if args.memory:
            memory_run(bench_cycle, work, args.memory)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
