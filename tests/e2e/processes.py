"""Process groups that outlive no test: every helper a session starts is in a
group of its own, dies with the test process (PR_SET_PDEATHSIG), and is
known to a watchdog that ends the groups and removes the folders should the
test process be killed outright; and the small waits and lookups every
room of the harness uses."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in each child before exec: should the test process be killed
    outright, the kernel ends the child too."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


# A watchdog process outlives the test process by design: it holds the
# process groups and folders the sessions made, and when the test process
# dies without cleaning up (SIGKILL), its end of the pipe closes and the
# watchdog kills the groups (grandchildren such as the bus daemons included)
# and removes the folders.
_WATCHDOG = r"""
import os, shutil, signal, sys
groups, folders = set(), set()
for line in sys.stdin:
    verb, _, arg = line.rstrip("\n").partition(" ")
    {"+": groups.add, "-": groups.discard, "d": folders.add, "u": folders.discard}[verb](
        int(arg) if verb in "+-" else arg)
for pgid in groups:
    try:
        os.killpg(pgid, signal.SIGKILL)
    except OSError:
        pass
for folder in folders:
    shutil.rmtree(folder, ignore_errors=True)
"""


_watchdog = None


def _watch(line):
    global _watchdog
    if _watchdog is None:
        _watchdog = subprocess.Popen([sys.executable, "-c", _WATCHDOG], stdin=subprocess.PIPE, text=True,
                                     start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _watchdog.stdin.write(line + "\n")
    _watchdog.stdin.flush()


def env_path(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        raise RuntimeError(f"{name} is not set (run the test through ctest)")
    return value


def wait_until(predicate, timeout=10.0, interval=0.1, what="condition"):
    """Polls predicate until it returns something truthy; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the thing looked for may be half made
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def run_as_nobody(script, env):
    """Runs script again as the unprivileged user nobody, with env (less the
    artifacts folder, which nobody may not write); returns its exit code."""
    env = dict(env)
    env.pop("TARNWICK_ARTIFACTS_DIR", None)
    return subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, script],
        env=env, cwd="/",
    ).returncode
