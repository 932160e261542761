#!/usr/bin/env python3
"""Update-cycle benchmark: one cycle of many keys against the local fake service.

Usage: bench/cycle.py BUILD_DIR [--keys N] [--rounds R]

Starts the fake service of the tests on loopback (sync answers empty, so a
cycle of N keys makes N sync requests and one address request), then, in
alternating rounds, runs one real update cycle (bench_cycle: the program's
Downloader and UpdateCycle) and the baseline: one curl process fetching the
same N sync URLs and the address URL one after another over a reused
connection. It prints the medians of wall time and CPU time per request for
both and their ratios.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--keys", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    bench_cycle = os.path.abspath(os.path.join(args.build_dir, "bench", "bench_cycle"))

    work = tempfile.mkdtemp(prefix="tarnwick-cycle-")
    certs = os.path.join(work, "certs")
    subprocess.run(["sh", os.path.join(SUPPORT, "makecerts.sh"), certs], check=True)
    script = os.path.join(work, "script.json")
    with open(script, "w") as f:
        json.dump({"/sync/*": {"body": ""}, "/addr": {"body": "203.0.113.7\n"}}, f)
    service = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "fakeservice.py"), "--certs", certs,
                                "--script", script, "--log", os.devnull], stdout=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        port = json.loads(service.stdout.readline())["port"]
        base = f"https://127.0.0.1:{port}"
        ca = os.path.join(certs, "ca.pem")
        config = os.path.join(work, "curl.conf")
        with open(config, "w") as f:
            for i in range(args.keys):
                f.write(f'url = "{base}/sync/key{i:03d}"\noutput = "/dev/null"\n')
            f.write(f'url = "{base}/addr"\noutput = "/dev/null"\n')
        requests = args.keys + 1

        ours, theirs = [], []
        for _ in range(args.rounds):
            out = subprocess.run([bench_cycle, base, ca, str(args.keys)], check=True, capture_output=True,
                                 text=True).stdout
            ours.append(json.loads(out))
            cpu_before = children_cpu()
            started = time.monotonic()
            subprocess.run(["curl", "--silent", "--fail-early", "--cacert", ca, "--parallel-max", "1", "-K", config],
                           check=True)
            theirs.append({"wall": time.monotonic() - started, "cpu": children_cpu() - cpu_before})
    finally:
        os.killpg(service.pid, signal.SIGTERM)
        service.wait()
        shutil.rmtree(work, ignore_errors=True)

    def per_request(rows, key):
        return statistics.median(row[key] for row in rows) / requests * 1000

    print(f"one cycle of {args.keys} keys ({requests} requests), median of {args.rounds} rounds, per request:")
    for key, label in (("wall", "wall time"), ("cpu", "CPU time ")):
        a, b = per_request(ours, key), per_request(theirs, key)
        print(f"  {label}: tarnwick {a:.3f} ms, curl {b:.3f} ms, ratio {a / b:.2f}")


if __name__ == "__main__":
    main()
