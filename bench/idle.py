#!/usr/bin/env python3
"""Idle benchmark: CPU time and wake-ups of a running Tarnwick hidden in the tray.

Usage: bench/idle.py BUILD_DIR [--seconds N]

Starts Tarnwick under a fresh Xvfb with a tray host, hides its window in the
tray (minimise), then counts over N seconds (default 60) the context switches
of all its threads (each one a wake-up) and the CPU time it used. The minimal
Qt tray program, minimised, is measured the same way in the same run as the
baseline.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

from benchlib import cpu_and_wakeups, launched, programs, start_desktop, stop, wait_for_window, wakeups_between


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
    args = parser.parse_args()
    tarnwick, baseline = programs(args.build_dir)

    work = tempfile.mkdtemp(prefix="tarnwick-idle-")
    env, desktop = start_desktop(work, window_manager=True)
    try:
        shutil.copy2(tarnwick, work)
        t_cpu, t_wake = idle_figures([os.path.join(work, "tarnwick")], "^Tarnwick by ", env, work, args.seconds)
        b_cpu, b_wake = idle_figures([baseline], "^Minimal tray program$", env, work, args.seconds)
    finally:
        stop(desktop)
        shutil.rmtree(work, ignore_errors=True)

    print(f"idle for {args.seconds:.0f} s, window hidden:")
    print(f"  tarnwick: {t_wake} wake-ups ({t_wake / args.seconds:.2f}/s), CPU {t_cpu * 1000:.0f} ms")
    print(f"  baseline: {b_wake} wake-ups ({b_wake / args.seconds:.2f}/s), CPU {b_cpu * 1000:.0f} ms")
    if b_wake:
        print(f"  ratio wake-ups: {t_wake / b_wake:.2f}")


if __name__ == "__main__":
    main()
