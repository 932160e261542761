#!/usr/bin/env python3
"""System service benchmark: idle resident memory, wake-ups and CPU time of
tarnwick-service with K keys, against inadyn updating as many host names.

Usage: bench/service.py BUILD_DIR [--seconds N] [--rounds R] [--keys K]

BUILD_DIR is a build whose service is the local fake service (see README.md)
and whose tarnwick-service answers at a socket path root may use (its
TARNWICK_SERVICE_SOCKET). In each round tarnwick-service is started as its
unit starts it (its own state and runtime folders, a key file as its
sealing key), given K keys (default 10) through its front end, left to make
its first cycle, and then watched for N seconds (default 60): its resident
memory at the end, the context switches of all its threads (each one a
wake-up) and the CPU time it used. inadyn (Debian's) is started in the same
round with one custom provider of K host names on the same fake service
(plain HTTP: inadyn verifies certificates only against the system's CAs) and
watched the same way. Prints the figures and the ratios as min/median/max.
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

from benchlib import (SUPPORT, build_setting, cpu_and_wakeups, end_group, ratio_line, rss_kib, service_of_build,
                      summary, wakeups_between)


def watch(proc, seconds):
    time.sleep(5)
    if proc.poll() is not None:
        raise SystemExit(f"{proc.args[0]} ended with status {proc.returncode}")
    cpu_before, wakeups_before = cpu_and_wakeups(proc.pid)
    time.sleep(seconds)
    cpu_after, wakeups_after = cpu_and_wakeups(proc.pid)
    return rss_kib(proc.pid), cpu_after - cpu_before, wakeups_between(wakeups_before, wakeups_after)


@contextlib.contextmanager
def started(command, env=None, cwd=None, stdout=subprocess.DEVNULL):
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=None if stdout is subprocess.DEVNULL else subprocess.DEVNULL,
                            start_new_session=True, text=True)
    try:
        yield proc
    finally:
        end_group(proc)


@contextlib.contextmanager
def plain_service(work):
    """The fake service once more, answering plain HTTP too: yields that port."""
    script = os.path.join(work, "plain-script.json")
    with open(script, "w") as f:
        # inadyn takes an update for done only when the answer says "good".
        json.dump({"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": "good 203.0.113.7\n"}}, f)
    with started([sys.executable, os.path.join(SUPPORT, "fakeservice.py"), "--certs", os.path.join(work, "certs"),
                  "--plain-port", "0", "--script", script, "--log", os.devnull], stdout=subprocess.PIPE) as proc:
        yield json.loads(proc.stdout.readline())["plain_port"]


def tarnwick_round(exe, socket, folder, keys, seconds):
    state = os.path.join(folder, "state")
    runtime = os.path.dirname(socket)
    os.makedirs(state, mode=0o700)
    os.makedirs(runtime, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "STATE_DIRECTORY": state, "RUNTIME_DIRECTORY": runtime}
    with started([exe, "run"], env=env, cwd="/") as proc:
        deadline = time.monotonic() + 10
        while not os.path.exists(socket) and time.monotonic() < deadline:
            time.sleep(0.05)
        for i in range(keys):
            subprocess.run([exe, "keys", "add", f"key{i}"], input=f"bench-key-{i}\n", text=True, check=True,
                           capture_output=True)
        subprocess.run([exe, "update"], check=True, capture_output=True)
        return watch(proc, seconds)


def inadyn_round(port, folder, keys, seconds):
    names = ", ".join(f'"host{i}.example"' for i in range(keys))
    conf = os.path.join(folder, "inadyn.conf")
    with open(conf, "w") as f:
        f.write(f"""period = 300
custom bench {{
    ssl = false
    checkip-server = "127.0.0.1:{port}"
    checkip-path = "/addr"
    checkip-ssl = false
    ddns-server = "127.0.0.1:{port}"
    ddns-path = "/sync/%h"
    username = "bench"
    password = "bench"
    hostname = {{ {names} }}
}}
""")
    cache = os.path.join(folder, "inadyn-cache")
    os.makedirs(cache)
    with started(["inadyn", "--foreground", "--no-pidfile", "-f", conf, "--cache-dir", cache, "-l", "none"]) as proc:
        return watch(proc, seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keys", type=int, default=10)
    args = parser.parse_args()
    exe = os.path.abspath(os.path.join(args.build_dir, "bin", "tarnwick-service"))
    socket = build_setting(args.build_dir, "TARNWICK_SERVICE_SOCKET")
    work = tempfile.mkdtemp(prefix="tarnwick-service-bench-")
    results = {"tarnwick-service": [], "inadyn": []}
    try:
        with contextlib.ExitStack() as services:
            base, _ = services.enter_context(service_of_build(args.build_dir, work))
            if base is None:
                raise SystemExit("the build's service is not the local fake service (see bench/README.md)")
            plain_port = services.enter_context(plain_service(work))
            for round_ in range(args.rounds):
                folder = os.path.join(work, f"round{round_}")
                os.makedirs(folder)
                results["tarnwick-service"].append(tarnwick_round(exe, socket, folder, args.keys, args.seconds))
                results["inadyn"].append(inadyn_round(plain_port, folder, args.keys, args.seconds))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"idle for {args.seconds:.0f} s, {args.keys} keys, {args.rounds} rounds:")
    rss = {name: [r for r, _, _ in rows] for name, rows in results.items()}
    cpu = {name: [c for _, c, _ in rows] for name, rows in results.items()}
    wakeups = {name: [w for _, _, w in rows] for name, rows in results.items()}
    for name in results:
        print(f"  {name:16s} RSS {summary(rss[name], ' MiB', 1 / 1024, 1)}; "
              f"wake-ups/min {summary(wakeups[name], scale=60 / args.seconds, digits=1)}; "
              f"CPU {summary(cpu[name], ' ms', 1000, 0)}")
    print(ratio_line("RSS, tarnwick-service / inadyn     ", rss["tarnwick-service"], rss["inadyn"]))
    print(ratio_line("wake-ups, tarnwick-service / inadyn", wakeups["tarnwick-service"], wakeups["inadyn"]))


if __name__ == "__main__":
    main()
