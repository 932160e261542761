#!/usr/bin/env python3
"""System service benchmark: idle resident memory, wake-ups and CPU time of
tarnwick-service with K keys, against inadyn updating as many host names and
against the floor program; and the service's CPU per request in the cycles
after its first, against the desktop program's engine.

Usage: bench/service.py BUILD_DIR [--seconds N] [--rounds R] [--keys K]
                                  [--cycle-keys C] [--cycles Y]

BUILD_DIR is a build whose service is the local fake service (see README.md)
and whose tarnwick-service answers at a socket path root may use (its
TARNWICK_SERVICE_SOCKET). Run as root: the service is not dumpable, so only
root reads its /proc/PID/smaps.

Idle, in each round, one after the other and each watched the same way (5 s
to settle, then N seconds, default 60: the resident memory at the end, the
context switches of all its threads, each one a wake-up, and the CPU time):
- tarnwick-service, started as its unit starts it (its own state and runtime
  folders, a key file as its sealing key), given K keys (default 10) through
  its front end and left to make its first cycle;
- floor: bench_https_core, the smallest Qt Core program making one HTTPS
  request every update interval (the build's) to the same service, trusting
  the same CA;
- inadyn (Debian's, GnuTLS) with one custom provider of K host names on a
  second fake service with the same certificate, over HTTPS, the test CA
  trusted through its ca-trust-file setting;
- inadyn over plain HTTP, as this benchmark ran it before, to show what its
  TLS library costs it.
Prints the figures as median (min, max), the ratios round by round, and for
the last round where each program's memory lies, by mapping.

Per request, unless --cycle-keys is 0: tarnwick-service with C keys (default
500), made to run Y cycles (default 6) by its front end's update command,
one after the other; the CPU time of the process over the cycles after the
first, divided by their requests (the sync requests and the address requests
the fake service received); against bench_cycle, the desktop program's
download and update cycle in one process, with the same keys and cycles, in
the same round.
"""
import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchlib import (SUPPORT, bench_program, build_setting, cpu_and_wakeups, end_group, memory_split, ratio_line,
                      rss_kib, service_of_build, split_lines, summary, wait_until, wakeups_between)


def watch(proc, seconds):
    """(RSS KiB, PSS KiB, CPU s, wake-ups, memory split) over seconds of idle."""
    time.sleep(5)
    if proc.poll() is not None:
        raise SystemExit(f"{proc.args[0]} ended with status {proc.returncode}")
    cpu_before, wakeups_before = cpu_and_wakeups(proc.pid)
    time.sleep(seconds)
    cpu_after, wakeups_after = cpu_and_wakeups(proc.pid)
    split = memory_split(proc.pid)
    return (rss_kib(proc.pid), sum(row["pss"] for row in split.values()), cpu_after - cpu_before,
            wakeups_between(wakeups_before, wakeups_after), split)


@contextlib.contextmanager
def started(command, env=None, cwd=None, stdout=subprocess.DEVNULL, stderr=None):
    """A program in its own process group, ended with it; its standard
    error shown unless its standard output is read or stderr says where."""
    if stderr is None and stdout is not subprocess.DEVNULL:
        stderr = subprocess.DEVNULL
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True, text=True)
    try:
        yield proc
    finally:
        end_group(proc)


@contextlib.contextmanager
def inadyn_service(work):
    """The fake service once more, with the answers inadyn takes for done, on
    HTTPS and plain HTTP: yields (TLS port, plain port)."""
    script = os.path.join(work, "inadyn-script.json")
    with open(script, "w") as f:
        # inadyn takes an update for done only when the answer says "good".
        json.dump({"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": "good 203.0.113.7\n"}}, f)
    with started([sys.executable, os.path.join(SUPPORT, "fakeservice.py"), "--certs", os.path.join(work, "certs"),
                  "--plain-port", "0", "--script", script, "--log", os.devnull], stdout=subprocess.PIPE) as proc:
        ports = json.loads(proc.stdout.readline())
        yield ports["port"], ports["plain_port"]


@contextlib.contextmanager
def tarnwick_service(exe, socket, folder, keys):
    """tarnwick-service as its unit starts it, with keys given through its
    front end: yields the process."""
    state = os.path.join(folder, "state")
    runtime = os.path.dirname(socket)
    os.makedirs(state, mode=0o700)
    os.makedirs(runtime, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "STATE_DIRECTORY": state, "RUNTIME_DIRECTORY": runtime}
    with started([exe, "run"], env=env, cwd="/") as proc:
        wait_until(lambda: os.path.exists(socket), 10, "control socket")
        for i in range(keys):
            subprocess.run([exe, "keys", "add", f"key{i:03d}"], input=f"bench-key-{i}\n", text=True, check=True,
                           capture_output=True)
        yield proc


def tarnwick_round(exe, socket, folder, keys, seconds):
    with tarnwick_service(exe, socket, folder, keys) as proc:
        subprocess.run([exe, "update"], check=True, capture_output=True)
        return watch(proc, seconds)


def floor_round(floor, base, ca, interval_ms, seconds):
    with started([floor, f"{base}/addr", ca, str(interval_ms)]) as proc:
        return watch(proc, seconds)


def inadyn_round(port, ca, folder, keys, seconds):
    """inadyn over HTTPS trusting ca, or over plain HTTP when ca is None."""
    names = ", ".join(f'"host{i}.example"' for i in range(keys))
    tls = "true" if ca else "false"
    conf = os.path.join(folder, f"inadyn-{tls}.conf")
    with open(conf, "w") as f:
        f.write(f"""period = 300
{f'ca-trust-file = "{ca}"' if ca else ''}
custom bench {{
    ssl = {tls}
    checkip-server = "127.0.0.1:{port}"
    checkip-path = "/addr"
    checkip-ssl = {tls}
    ddns-server = "127.0.0.1:{port}"
    ddns-path = "/sync/%h"
    username = "bench"
    password = "bench"
    hostname = {{ {names} }}
}}
""")
    cache = os.path.join(folder, f"inadyn-cache-{tls}")
    os.makedirs(cache)
    # inadyn tells every exchange on standard error, whatever its log level.
    with started(["inadyn", "--foreground", "--no-pidfile", "-f", conf, "--cache-dir", cache, "-l", "none"],
                 stderr=subprocess.DEVNULL) as proc:
        return watch(proc, seconds)


def requests_logged(log):
    with open(log) as f:
        return sum(1 for line in f if '"event": "request"' in line)


def process_cpu(pid):
    return cpu_and_wakeups(pid)[0]


def service_cycles(exe, socket, folder, keys, cycles, log):
    """CPU seconds per request over the cycles after the first (the process's
    CPU time is counted in clock ticks: the sum of several cycles, not each
    one, is what can be read)."""
    cpu, requests = 0.0, 0
    with tarnwick_service(exe, socket, folder, keys) as proc:
        for cycle in range(cycles):
            time.sleep(1)
            before_requests, before_cpu = requests_logged(log), process_cpu(proc.pid)
            subprocess.run([exe, "update"], check=True, capture_output=True)
            wait_until(lambda: requests_logged(log) >= before_requests + keys + 1, 120, "the cycle's requests")
            # The cycle's end: no more requests, and its last answers read.
            time.sleep(1)
            made = requests_logged(log) - before_requests
            if cycle > 0:
                cpu += process_cpu(proc.pid) - before_cpu
                requests += made
    return cpu / requests


def engine_cycles(bench_cycle, base, ca, keys, cycles):
    env = {"PATH": "/usr/bin:/bin"}
    out = subprocess.run([bench_cycle, base, ca, str(keys), str(cycles)], check=True, capture_output=True,
                         text=True, env=env).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    return sum(row["cpu"] for row in rows[1:]) / ((keys + 1) * (len(rows) - 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keys", type=int, default=10)
    parser.add_argument("--cycle-keys", type=int, default=500, help="keys of the CPU per request rounds; 0: none")
    parser.add_argument("--cycles", type=int, default=6)
    args = parser.parse_args()
    exe = os.path.abspath(os.path.join(args.build_dir, "bin", "tarnwick-service"))
    floor = bench_program(args.build_dir, "bench_https_core")
    bench_cycle = bench_program(args.build_dir, "bench_cycle")
    socket = build_setting(args.build_dir, "TARNWICK_SERVICE_SOCKET")
    interval_ms = int(build_setting(args.build_dir, "TARNWICK_SYNC_INTERVAL_MS") or 300000)
    work = tempfile.mkdtemp(prefix="tarnwick-service-bench-")
    os.chmod(work, 0o755)
    log = os.path.join(work, "requests.log")
    names = ("tarnwick-service", "floor", "inadyn", "inadyn (plain HTTP)")
    results = {name: [] for name in names}
    service_cpu, engine_cpu = [], []
    try:
        with contextlib.ExitStack() as services:
            base, ca = services.enter_context(service_of_build(args.build_dir, work, log))
            if base is None:
                raise SystemExit("the build's service is not the local fake service (see bench/README.md)")
            tls_port, plain_port = services.enter_context(inadyn_service(work))
            for round_ in range(args.rounds):
                folder = os.path.join(work, f"round{round_}")
                os.makedirs(folder)
                results["tarnwick-service"].append(tarnwick_round(exe, socket, folder, args.keys, args.seconds))
                results["floor"].append(floor_round(floor, base, ca, interval_ms, args.seconds))
                results["inadyn"].append(inadyn_round(tls_port, ca, folder, args.keys, args.seconds))
                results["inadyn (plain HTTP)"].append(inadyn_round(plain_port, None, folder, args.keys,
                                                                   args.seconds))
                if args.cycle_keys:
                    cycles_folder = os.path.join(folder, "cycles")
                    os.makedirs(cycles_folder)
                    service_cpu.append(service_cycles(exe, socket, cycles_folder, args.cycle_keys, args.cycles, log))
                    engine_cpu.append(engine_cycles(bench_cycle, base, ca, args.cycle_keys, args.cycles))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"idle for {args.seconds:.0f} s, {args.keys} keys, {args.rounds} rounds:")
    column = {name: {field: [row[i] for row in rows] for i, field in enumerate(("rss", "pss", "cpu", "wakeups"))}
              for name, rows in results.items()}
    for name in names:
        c = column[name]
        print(f"  {name:20s} RSS {summary(c['rss'], ' MiB', 1 / 1024, 1)}; PSS {summary(c['pss'], ' MiB', 1 / 1024, 1)}; "
              f"wake-ups/min {summary(c['wakeups'], scale=60 / args.seconds, digits=1)}; "
              f"CPU {summary(c['cpu'], ' ms', 1000, 0)}")
    ours = column["tarnwick-service"]
    for name in names[1:]:
        print(ratio_line(f"RSS, tarnwick-service / {name:20s}", ours["rss"], column[name]["rss"]))
    for name in names[1:]:
        print(ratio_line(f"PSS, tarnwick-service / {name:20s}", ours["pss"], column[name]["pss"]))
    print(ratio_line("wake-ups, tarnwick-service / inadyn        ", ours["wakeups"], column["inadyn"]["wakeups"]))
    for name in names:
        print(f"  where the memory of {name} lies, last round:")
        print("\n".join(split_lines(results[name][-1][4])))
    if service_cpu:
        print(f"CPU per request over the {args.cycles - 1} cycles after the first, {args.cycle_keys} keys:")
        print(f"  tarnwick-service {summary(service_cpu, ' ms', 1000, 3)}; desktop engine (bench_cycle) "
              f"{summary(engine_cpu, ' ms', 1000, 3)}")
        print(ratio_line("CPU per request, tarnwick-service / desktop engine", service_cpu, engine_cpu))


if __name__ == "__main__":
    main()
