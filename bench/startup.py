#!/usr/bin/env python3
"""Start-up benchmark: Tarnwick against a minimal Qt Widgets program with a tray icon.

Usage: bench/startup.py BUILD_DIR [--rounds N]

Both programs are started alternately under a fresh Xvfb with a tray host
(trayer). For each start it measures the time from launch until the program's
main window is mapped (seen as a MapNotify on the root window), then its
resident memory (VmRSS) once it has been idle for a few seconds. It prints the
medians and their ratios (Tarnwick / baseline); absolute times depend on the
machine, the ratios much less.
"""
import argparse
import os
import shutil
import statistics
import tempfile
import time

from benchlib import MapWatcher, launched, programs, rss_kib, start_desktop, stop, window_ids

IDLE_SECONDS = 3.0
MAP_TIMEOUT = 30.0


def measure(command, title, env, watcher, cwd):
    started = time.monotonic()
    with launched(command, env, cwd) as proc:
        deadline = started + MAP_TIMEOUT
        mapped = None
        while mapped is None and time.monotonic() < deadline:
            for wid in window_ids(env, title):
                mapped = mapped or watcher.first_map_after(wid, started)
            time.sleep(0.01)
        if mapped is None:
            raise RuntimeError(f"{command[0]} showed no window within {MAP_TIMEOUT} s")
        time.sleep(IDLE_SECONDS)
        return mapped - started, rss_kib(proc.pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tarnwick, baseline = programs(args.build_dir)

    work = tempfile.mkdtemp(prefix="tarnwick-bench-")
    env, desktop = start_desktop(work)
    watcher = MapWatcher(env)
    time.sleep(0.5)
    results = {"tarnwick": [], "baseline": []}
    try:
        for round_ in range(args.rounds):
            folder = os.path.join(work, f"round{round_}")
            os.makedirs(folder)
            shutil.copy2(tarnwick, folder)
            results["tarnwick"].append(measure([os.path.join(folder, "tarnwick")], "^Tarnwick by ", env, watcher,
                                               folder))
            results["baseline"].append(measure([baseline], "^Minimal tray program$", env, watcher, folder))
    finally:
        watcher.stop()
        stop(desktop)
        shutil.rmtree(work, ignore_errors=True)

    def medians(name):
        times = [t for t, _ in results[name]]
        rss = [r for _, r in results[name]]
        return statistics.median(times), statistics.median(rss)

    t_time, t_rss = medians("tarnwick")
    b_time, b_rss = medians("baseline")
    print(f"rounds: {args.rounds}")
    print(f"start to window mapped: tarnwick {t_time * 1000:.0f} ms, baseline {b_time * 1000:.0f} ms, "
          f"ratio {t_time / b_time:.2f}")
    print(f"resident memory idle:   tarnwick {t_rss / 1024:.1f} MiB, baseline {b_rss / 1024:.1f} MiB, "
          f"ratio {t_rss / b_rss:.2f}")


if __name__ == "__main__":
    main()
