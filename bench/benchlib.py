"""Shared pieces of the benchmark commands: a private X server with a tray
host, window lookups and /proc readings."""
import contextlib
import os
import re
import signal
import subprocess
import threading
import time


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = ":" + pipe.readline().strip()
    return xvfb, display


class MapWatcher:
    """Records when each window is mapped, from xev's view of the root window."""

    def first_map_after(self, wid, since):
        return next((t for t in self.maps.get(wid, []) if t >= since), None)

    def __init__(self, env):
        self.maps = {}
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=env,
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = False
        for line in self.proc.stdout:
            if line.startswith("MapNotify"):
                pending = True
            elif pending:
                match = re.search(r"window (0x[0-9a-f]+)", line)
                if match:
                    # X reuses window ids across clients: keep every map time.
                    self.maps.setdefault(int(match.group(1), 16), []).append(time.monotonic())
                pending = False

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
