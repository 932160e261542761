#!/usr/bin/env python3
"""Idle benchmark: CPU time and wake-ups of a running Tarnwick hidden in the tray.

Usage: bench/idle.py BUILD_DIR [--seconds N] [--rounds R] [--keys K]

Under a fresh Xvfb with a window manager and a tray host, each round runs in
its own session bus (dbus-run-session) with its own unlocked gnome-keyring,
and ends everything it started, by process group. In a round Tarnwick (with K
protected API keys, default 10) and the two baselines of bench/startup.py
(the minimal tray program; the one that also made one HTTPS request and one
keyring read) are started in turn, minimised, and watched for N seconds
(default 60): the context switches of all their threads (each one a wake-up)
and the CPU time they used. Prints each figure and the ratios round by round
as min/median/max.
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import tempfile
import time

from benchlib import (bench_program, build_setting, bus_session, cpu_and_wakeups, fake_service, launched, programs,
                      ratio_line, seed_keys_program, service_of_build, start_desktop, stop, summary, wait_for_window,
                      wakeups_between)


def idle_figures(command, title, env, cwd, seconds):
    with launched(command, env, cwd) as proc:
        window = wait_for_window(env, title)
        time.sleep(2)
        subprocess.run(["xdotool", "windowminimize", str(window)], env=env, check=True)
        time.sleep(3)
        cpu_before, wakeups_before = cpu_and_wakeups(proc.pid)
        time.sleep(seconds)
        cpu_after, wakeups_after = cpu_and_wakeups(proc.pid)
        return cpu_after - cpu_before, wakeups_between(wakeups_before, wakeups_after)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keys", type=int, default=10)
    args = parser.parse_args()
    tarnwick, minimal = programs(args.build_dir)
    floor = bench_program(args.build_dir, "bench_https_tray")
    seed = seed_keys_program(args.build_dir)
    keyring_service = "Tarnwick by " + (build_setting(args.build_dir, "TARNWICK_PUBLISHER_DOMAIN") or "tarnwick.example")

    work = tempfile.mkdtemp(prefix="tarnwick-idle-")
    env, desktop = start_desktop(work, window_manager=True)
    results = {name: [] for name in ("tarnwick", "minimal", "floor")}
    try:
        with contextlib.ExitStack() as services:
            base, ca = services.enter_context(service_of_build(args.build_dir, work))
            if base is None:
                base, ca = services.enter_context(fake_service(work, {"/addr": {"body": "203.0.113.7\n"}}))
            for round_ in range(args.rounds):
                folder = os.path.join(work, f"round{round_}")
                os.makedirs(folder)
                shutil.copy2(tarnwick, folder)
                commands = [
                    ("tarnwick", [os.path.join(folder, "tarnwick")], "^Tarnwick by "),
                    ("minimal", [minimal], "^Minimal tray program$"),
                    ("floor", [floor, base + "/addr", ca, keyring_service, "settings-file-key"],
                     "^Minimal tray program$"),
                ]
                with bus_session(env, folder) as round_env:
                    if args.keys:
                        subprocess.run([seed, os.path.join(folder, "tarnwick.ini"), keyring_service, str(args.keys)],
                                       env=round_env, check=True)
                    for name, command, title in commands:
                        results[name].append(idle_figures(command, title, round_env, folder, args.seconds))
    finally:
        stop(desktop)
        shutil.rmtree(work, ignore_errors=True)

    print(f"idle for {args.seconds:.0f} s with the window hidden, {args.keys} keys, {args.rounds} rounds:")
    wakeups = {name: [w for _, w in rows] for name, rows in results.items()}
    cpu = {name: [c for c, _ in rows] for name, rows in results.items()}
    for name in results:
        print(f"  {name:8s} wake-ups/s {summary(wakeups[name], scale=1 / args.seconds, digits=2)}; "
              f"CPU {summary(cpu[name], ' ms', 1000, 0)}")
    print(ratio_line("wake-ups, tarnwick / minimal", wakeups["tarnwick"], wakeups["minimal"]))
    print(ratio_line("wake-ups, tarnwick / floor  ", wakeups["tarnwick"], wakeups["floor"]))


if __name__ == "__main__":
    main()
