#!/usr/bin/env python3
"""Start-up benchmark: Tarnwick against two baselines.

Usage: bench/startup.py BUILD_DIR [--rounds N] [--keys 0,10,1000] [--fonts full,small] [--idle S]

Baselines, built with the same compiler and flags:
  minimal  the smallest Qt Widgets program with a window and a tray icon
  floor    the same program making, once its window is shown, one HTTPS
           request to the local fake service and one keyring read: the least
           work Tarnwick must do at start

Every round of every case runs in its own session bus (dbus-run-session) with
its own unlocked gnome-keyring, under one Xvfb with a tray host (trayer);
everything a round starts is ended with it, by process group. The cases are
the numbers of API keys in the settings file (--keys), protected with a
master key in that keyring, each with each font set (--fonts): "full", the
machine's own fontconfig configuration with every installed font (a desktop
such as GNOME or Plasma brings thousands), and "small", the same rules with
only the DejaVu and Liberation fonts (FONTCONFIG_FILE). The program's start
must not grow with the number of installed fonts; the output names how many
fonts each set holds. The programs start in turn, in an order that
rotates from round to round. For each start it measures the time from launch
until the main window is on screen with its content drawn: mapped, then
drawn into so that its pixels are no longer all alike (the X server's DAMAGE
reports and one read of the window's pixels at each until then, by the
build's bench_window_watch, which waits for the server and polls nothing);
the time to the map alone as well; then the resident memory (VmRSS) once idle
for --idle seconds. The ratio to judge by is the drawn one: a program may map
its window before it has measured any text and pay for its fonts after the
map, before anything is seen.

It prints, per case, the figures of each program and the ratios Tarnwick /
baseline round by round as min/median/max. Build the program so that its
service is the fake service on loopback (see bench/README.md); a build whose
service is elsewhere is measured without answers to its requests.
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import tempfile
import time

from benchlib import (WindowWatcher, bench_program, build_setting, bus_session, fake_service, launched, programs,
                      ratio_line, rss_kib, seed_keys_program, service_of_build, start_desktop, stop, summary)

SHOWN_TIMEOUT = 30.0
TARNWICK_TITLE = "^Tarnwick by "
BASELINE_TITLE = "^Minimal tray program$"
MASTER_KEY_ENTRY = "settings-file-key"
PROGRAMS = ("tarnwick", "minimal", "floor")
# The small font set: the fonts every Debian desktop has (fontconfig depends
# on DejaVu; the project installs Liberation), with the system's rules.
SMALL_FONT_DIRS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2")
SMALL_FONTS_CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
{dirs}
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir>{cache}</cachedir>
</fontconfig>
"""


def measure(command, title, env, watcher, cwd, idle_seconds):
    """(start to map, start to drawn, resident memory once idle) of one start."""
    started = time.monotonic()
    with launched(command, env, cwd) as proc:
        mapped, drawn = watcher.wait_shown(proc.pid, title, started, SHOWN_TIMEOUT)
        time.sleep(idle_seconds)
        return mapped - started, drawn - started, rss_kib(proc.pid)


def font_sets(names, work):
    """The environment of each font set named: {name: extra environment}."""
    sets = {}
    for name in names:
        if name == "full":
            sets[name] = {}
        elif name == "small":
            config = os.path.join(work, "fonts-small.conf")
            with open(config, "w") as f:
                f.write(SMALL_FONTS_CONFIG.format(dirs="\n".join(f"  <dir>{d}</dir>" for d in SMALL_FONT_DIRS),
                                                  cache=os.path.join(work, "fontconfig-cache")))
            sets[name] = {"FONTCONFIG_FILE": config}
        else:
            raise SystemExit(f"unknown font set {name!r}: full or small")
    return sets


def font_count(extra_env):
    out = subprocess.run(["fc-list", "--format", "%{file}\n"], env=dict(os.environ, **extra_env),
                         capture_output=True, text=True, check=True).stdout
    return len(out.splitlines())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--keys", default="0,10,1000", help="key counts, one case each")
    parser.add_argument("--fonts", default="full,small", help="font sets, each with each key count")
    parser.add_argument("--idle", type=float, default=3.0, help="seconds idle before reading memory")
    args = parser.parse_args()
    tarnwick, minimal = programs(args.build_dir)
    floor = bench_program(args.build_dir, "bench_https_tray")
    seed = seed_keys_program(args.build_dir)
    keyring_service = "Tarnwick by " + (build_setting(args.build_dir, "TARNWICK_PUBLISHER_DOMAIN") or "tarnwick.example")
    work = tempfile.mkdtemp(prefix="tarnwick-bench-")
    fonts = font_sets(args.fonts.split(","), work)
    cases = [(f, int(k)) for f in fonts for k in args.keys.split(",")]
    env, desktop = start_desktop(work)
    counts = {name: font_count(extra) for name, extra in fonts.items()}
    watcher = WindowWatcher(args.build_dir, env)
    results = {(case, name): [] for case in cases for name in PROGRAMS}
    try:
        with contextlib.ExitStack() as services:
            base, ca = services.enter_context(service_of_build(args.build_dir, work))
            if base is None:
                base, ca = services.enter_context(fake_service(work, {"/addr": {"body": "203.0.113.7\n"}}))
            time.sleep(0.5)
            for round_ in range(args.rounds):
                for case in cases:
                    font_set, keys = case
                    folder = os.path.join(work, f"round{round_}-{font_set}-keys{keys}")
                    os.makedirs(folder)
                    shutil.copy2(tarnwick, folder)
                    commands = [
                        ("tarnwick", [os.path.join(folder, "tarnwick")], TARNWICK_TITLE),
                        ("minimal", [minimal], BASELINE_TITLE),
                        ("floor", [floor, base + "/addr", ca, keyring_service, MASTER_KEY_ENTRY], BASELINE_TITLE),
                    ]
                    shift = round_ % len(commands)
                    with bus_session(dict(env, **fonts[font_set]), folder) as round_env:
                        if keys:
                            subprocess.run([seed, os.path.join(folder, "tarnwick.ini"), keyring_service, str(keys)],
                                           env=round_env, check=True)
                        for name, command, title in commands[shift:] + commands[:shift]:
                            results[(case, name)].append(measure(command, title, round_env, watcher, folder,
                                                                 args.idle))
    finally:
        watcher.stop()
        stop(desktop)
        shutil.rmtree(work, ignore_errors=True)

    print(f"start-up, {args.rounds} rounds per case, each round in its own session bus and keyring")
    print("font sets: " + "; ".join(f"{name}: {counts[name]} fonts" for name in fonts))
    for case in cases:
        print(f"{case[0]} font set, {case[1]} keys:")
        shown = {name: [d for _, d, _ in results[(case, name)]] for name in PROGRAMS}
        mapped = {name: [m for m, _, _ in results[(case, name)]] for name in PROGRAMS}
        rss = {name: [r for _, _, r in results[(case, name)]] for name in PROGRAMS}
        for name in PROGRAMS:
            print(f"  {name:8s} start to window drawn {summary(shown[name], ' ms', 1000, 0)}; "
                  f"mapped {summary(mapped[name], ' ms', 1000, 0)}; idle memory {summary(rss[name], ' MiB', 1 / 1024)}")
        for baseline in PROGRAMS[1:]:
            print(ratio_line(f"start to window drawn, tarnwick / {baseline:7s}", shown["tarnwick"], shown[baseline]))
        print(ratio_line("start to map,          tarnwick / minimal", mapped["tarnwick"], mapped["minimal"]))
        for baseline in PROGRAMS[1:]:
            print(ratio_line(f"idle memory,           tarnwick / {baseline:7s}", rss["tarnwick"], rss[baseline]))


if __name__ == "__main__":
    main()
