"""Shared pieces of the benchmark commands: a private X server with a tray
host, a session bus with an unlocked keyring, the local fake service, window
lookups, /proc readings and the summary lines."""
import contextlib
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")
KEYRING_PASSWORD = "bench"


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = ":" + pipe.readline().strip()
    return xvfb, display


class WindowWatcher:
    """What the X server shows of the top-level windows, from bench_window_watch
    (a build's helper that waits for the server's events, polling nothing):
    when each is mapped, by which process and under which title, and when its
    content is first on screen after that."""

    def __init__(self, build_dir, env):
        helper = bench_program(build_dir, "bench_window_watch")
        if not os.path.exists(helper):
            raise SystemExit(f"{helper} is missing: install libxcb-damage0-dev (scripts/install-deps.sh test), "
                             "configure again and build the target benchmarks")
        self.maps = []  # (time, window, pid, title), in the order mapped
        self.drawn = []  # (time, window)
        self.changed = threading.Condition()
        self.proc = subprocess.Popen([helper], env=env, stdout=subprocess.PIPE, text=True, start_new_session=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("bench_window_watch did not start")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            fields = line.rstrip("\n").split(" ", 4)
            with self.changed:
                # X reuses window ids across clients: every event is kept with its time.
                if fields[0] == "map":
                    self.maps.append((float(fields[2]), int(fields[1], 16), int(fields[3]),
                                      fields[4] if len(fields) > 4 else ""))
                elif fields[0] == "drawn":
                    self.drawn.append((float(fields[2]), int(fields[1], 16)))
                self.changed.notify_all()

    def wait_shown(self, pid, title, since, timeout):
        """(mapped, drawn): when the window of process pid whose title matches
        was first mapped after since, and when its content was first on screen
        after that map; raises when either does not come within timeout."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                mapped = next(((t, wid) for t, wid, p, name in self.maps
                               if t >= since and p == pid and re.search(title, name)), None)
                drawn = mapped and next((t for t, wid in self.drawn if wid == mapped[1] and t >= mapped[0]), None)
                if drawn:
                    return mapped[0], drawn
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"no window {title!r} of process {pid} " +
                                       ("drawn" if mapped else "mapped") + f" within {timeout} s")
                self.changed.wait(left)

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait()


def window_ids(env, title):
    out = subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def programs(build_dir):
    """The built Tarnwick and the baseline program of a build folder."""
    return (os.path.abspath(os.path.join(build_dir, "bin", "tarnwick")),
            os.path.abspath(os.path.join(build_dir, "bench", "bench_minimal_tray")))


def bench_program(build_dir, name):
    return os.path.abspath(os.path.join(build_dir, "bench", name))


def seed_keys_program(build_dir):
    """The tests' helper that writes a settings file with protected keys."""
    return os.path.abspath(os.path.join(build_dir, "tests", "bin", "tarnwick_seed_keys"))


def build_setting(build_dir, name):
    """A cache variable of the build (TARNWICK_SERVICE_URL …), "" when unset."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError(f"no {what} within {timeout} s")


def end_group(proc):
    """Ends a process started in its own session and everything in its group."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=3)
            break
        except subprocess.TimeoutExpired:
            continue
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()


@contextlib.contextmanager
def bus_session(env, folder):
    """A private session bus (dbus-run-session) with gnome-keyring unlocked
    on it, for one round: yields env with the bus address and a keyring kept
    under folder; ends both, by their process groups, when the round ends."""
    env = dict(env, XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_CACHE_HOME=os.path.join(folder, "cache"))
    address_file = os.path.join(folder, "bus-address")
    started = []
    try:
        # dbus-run-session keeps the bus while its child lives; the child
        # reports the address and waits to be ended with the group.
        started.append(subprocess.Popen(
            ["dbus-run-session", "--", "/bin/sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep infinity',
             address_file], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        env["DBUS_SESSION_BUS_ADDRESS"] = wait_until(
            lambda: os.path.exists(address_file) and open(address_file).read().strip(), 10, "session bus")
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        started.append(keyring)
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        wait_until(lambda: bus_has_name(env, "org.freedesktop.secrets"), 10, "keyring on the session bus")
        yield env
    finally:
        for proc in reversed(started):
            end_group(proc)


def bus_has_name(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                         env=env, capture_output=True, text=True, timeout=5).stdout
    return "boolean true" in out


@contextlib.contextmanager
def fake_service(work, answers, port=0, log=os.devnull):
    """The tests' fake service on loopback with fresh certificates: yields
    (base URL, CA file); ends it by its process group. It logs its requests
    to log (see tests/support/fakeservice.py)."""
    certs = os.path.join(work, "certs")
    if not os.path.exists(os.path.join(certs, "ca.pem")):
        subprocess.run(["sh", os.path.join(SUPPORT, "makecerts.sh"), certs], check=True, capture_output=True)
    script = os.path.join(work, "service-script.json")
    with open(script, "w") as f:
        json.dump(answers, f)
    service = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "fakeservice.py"), "--certs", certs,
                                "--port", str(port), "--script", script, "--log", log],
                               stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        line = service.stdout.readline()
        if not line:
            raise RuntimeError(f"the fake service did not start on port {port}")
        yield f"https://127.0.0.1:{json.loads(line)['port']}", os.path.join(certs, "ca.pem")
    finally:
        end_group(service)
        service.stdout.close()


@contextlib.contextmanager
def service_of_build(build_dir, work, log=os.devnull):
    """The fake service where the build expects its service: on the port of
    its loopback TARNWICK_SERVICE_URL, with the CA copied to its
    TARNWICK_EXTRA_CA_FILE. Yields (base URL, CA file), or (None, None) for a
    build whose service is elsewhere."""
    url = build_setting(build_dir, "TARNWICK_SERVICE_URL")
    ca_target = build_setting(build_dir, "TARNWICK_EXTRA_CA_FILE")
    match = re.fullmatch(r"https://127\.0\.0\.1:(\d+)", url)
    if not match or not ca_target:
        yield None, None
        return
    answers = {"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": ""}}
    with fake_service(work, answers, int(match.group(1)), log) as (base, ca):
        os.makedirs(os.path.dirname(ca_target), exist_ok=True)
        shutil.copyfile(ca, ca_target)
        yield base, ca


def summary(values, unit="", scale=1.0, digits=1):
    """ "median X (min A, max B)" of a list of figures."""
    v = [x * scale for x in values]
    return (f"median {statistics.median(v):.{digits}f}{unit} "
            f"(min {min(v):.{digits}f}, max {max(v):.{digits}f})")


def ratio_line(label, ours, theirs):
    """The ratios ours/theirs round by round, as min/median/max."""
    ratios = [a / b for a, b in zip(ours, theirs) if b]
    return f"  {label}: ratio {summary(ratios, digits=2)}, {len(ratios)} rounds"


@contextlib.contextmanager
def launched(command, env, cwd):
    """A program started in its own process group, killed with it at the end."""
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        yield proc
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def start_desktop(work, window_manager=False):
    """A fresh Xvfb with trayer (and openbox if asked), private HOME and runtime
    folder, no session bus. Returns (env, processes to stop)."""
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=os.path.join(work, "run"),
               QT_QPA_PLATFORM="xcb")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    processes = [trayer, xvfb]
    if window_manager:
        processes.insert(0, subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, start_new_session=True))
    time.sleep(1)
    return env, processes


def stop(processes):
    for proc in processes:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        proc.wait()


def wait_for_window(env, title, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = window_ids(env, title)
        if ids:
            return ids[0]
        time.sleep(0.05)
    raise RuntimeError(f"no window named {title!r} within {timeout} s")


def cpu_and_wakeups(pid):
    """CPU seconds used so far and the context switches (wake-ups) of each
    thread, by thread id."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    switches = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                switches[task] = sum(int(line.split()[1]) for line in status
                                     if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass
    return cpu, switches


def wakeups_between(before, after):
    """Wake-ups between two readings: threads that ended in between are not
    counted, threads that started are counted from zero."""
    return sum(count - before.get(task, 0) for task, count in after.items())


def memory_split(pid):
    """Where a process's resident memory lies, from /proc/PID/smaps: KiB by
    mapping (a file's name, [heap], [stack], [anon] for unnamed ones), each
    with its Rss, Pss, anonymous pages, and the pages shared with other
    processes or private to this one. Reading it needs root for a process
    that is not dumpable."""
    split = {}
    current = None
    fields = {"Rss": "rss", "Pss": "pss", "Anonymous": "anon", "Shared_Clean": "shared", "Shared_Dirty": "shared",
              "Private_Clean": "private", "Private_Dirty": "private"}
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(None, 1)[0]
            if head.endswith(":") and head[:-1] in fields:
                current[fields[head[:-1]]] += int(line.split()[1])
            elif not head.endswith(":"):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) == 6 else "[anon]"
                name = os.path.basename(name) if name.startswith("/") else name
                current = split.setdefault(name, dict.fromkeys(("rss", "pss", "anon", "shared", "private"), 0))
    return split


def split_lines(split, top=14):
    """The largest mappings of a memory_split, one line each, and the rest in one."""
    rows = sorted(split.items(), key=lambda item: item[1]["rss"], reverse=True)
    lines = [f"    {'mapping':28s} {'Rss':>7s} {'Pss':>7s} {'anon':>7s} {'shared':>7s} {'private':>7s}  (KiB)"]
    rest = dict.fromkeys(("rss", "pss", "anon", "shared", "private"), 0)
    for name, row in rows[top:]:
        for field in rest:
            rest[field] += row[field]
    total = dict.fromkeys(rest, 0)
    for _, row in rows:
        for field in total:
            total[field] += row[field]
    others = [(f"{len(rows) - top} others", rest)] if len(rows) > top else []
    for name, row in rows[:top] + others + [("total", total)]:
        lines.append(f"    {name[:28]:28s} " + " ".join(f"{row[f]:7d}" for f in ("rss", "pss", "anon", "shared",
                                                                                      "private")))
    return lines
