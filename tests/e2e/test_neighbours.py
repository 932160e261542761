#!/usr/bin/python3
"""Another process of the same user cannot attach to the program or read its
memory, and another user who takes the usual stand-in for the runtime folder
first does not stop it silently.

Both need an unprivileged user (root may attach to anything): as root this
script prepares the other user's folder, then runs itself again as nobody,
desktop included."""

import ctypes
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import SessionTestCase, run_as_nobody  # noqa: E402

TAKEN_TMP_VARIABLE = "TARNWICK_TAKEN_TMP"
PTRACE_SEIZE = 0x4206

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def seize(pid):
    """Attaches as a debugger does (without stopping the process); the error
    number, or 0 when the attach succeeded."""
    if _libc.ptrace(PTRACE_SEIZE, pid, None, None) == 0:
        return 0
    return ctypes.get_errno()


def take_the_folder_and_run_as_nobody():
    """Another user (root) takes <tmp>/runtime-nobody first; the tests then
    run as nobody with that folder as their temporary folder."""
    root = tempfile.mkdtemp(prefix="tarnwick-neighbours-")
    try:
        os.chmod(root, 0o755)
        taken_tmp = os.path.join(root, "tmp")
        os.mkdir(taken_tmp)
        os.chmod(taken_tmp, 0o1777)
        os.mkdir(os.path.join(taken_tmp, "runtime-nobody"), 0o700)
        return run_as_nobody(__file__, dict(os.environ, **{TAKEN_TMP_VARIABLE: taken_tmp}))
    finally:
        shutil.rmtree(root, ignore_errors=True)


class NeighboursTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True}

    def test_the_same_user_can_neither_attach_nor_read_its_memory(self):
        s = self.session
        # What the same user may do to a process of their own that allows
        # it: both work, so the refusals below are the program's doing.
        other = subprocess.Popen(["sleep", "600"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        with open(f"/proc/{other.pid}/mem", "rb"):
            pass
        self.assertEqual(seize(other.pid), 0, "a same-user attach works on a dumpable process")

        app = s.start_app()
        self.assertEqual(seize(app.pid), errno.EPERM)
        with self.assertRaises(PermissionError):
            open(f"/proc/{app.pid}/mem", "rb").close()
        self.assertTrue(app.running())

    def test_a_runtime_folder_taken_by_another_user_does_not_stop_the_start(self):
        s = self.session
        taken_tmp = os.environ.get(TAKEN_TMP_VARIABLE)
        if not taken_tmp:
            self.skipTest("needs root to play the other user")
        env = {"XDG_RUNTIME_DIR": None, "TMPDIR": taken_tmp}
        first = s.start_app(env=env)
        self.assertTrue(first.running())
        # The guard moved to a folder of the user's own, and still works.
        own = os.path.join(s.home, ".cache", "tarnwick-runtime")
        self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)
        self.assertIn(s.app_title + ".lock", os.listdir(own))
        second = s.start_app(env=env, wait=False)
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertTrue(first.running())


if __name__ == "__main__":
    if os.geteuid() == 0 and not os.environ.get(TAKEN_TMP_VARIABLE):
        sys.exit(take_the_folder_and_run_as_nobody())
    unittest.main(verbosity=2)
