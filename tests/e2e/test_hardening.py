#!/usr/bin/python3
"""The program keeps its secrets from its neighbours: no core dump, a private
settings file, no copies of it left by interrupted saves, and a settings path
that is no regular file refused without a hang."""

import os
import pwd
import resource
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, wait_until  # noqa: E402

FIRST_RUN = b"[configuration]\nservice=1\nminimize=1\n"


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class HardeningTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": {"/addr": {"body": "203.0.113.7"}}}

    def app_folder(self, files=None):
        folder = tempfile.mkdtemp(prefix="app-", dir=self.session.root)
        for name, content in (files or {}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        return folder

    def test_no_core_dump_even_when_the_limit_allows_one(self):
        # Started with core dumps allowed, the program switches them off,
        # hard limit included, so that nothing in it can raise them again.
        old = resource.getrlimit(resource.RLIMIT_CORE)
        wanted = resource.RLIM_INFINITY if os.geteuid() == 0 else old[1]
        if wanted == 0:
            self.skipTest("this user may not allow core dumps")
        resource.setrlimit(resource.RLIMIT_CORE, (wanted, wanted))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, old)

        app = self.session.start_app()
        with open(f"/proc/{app.pid}/limits") as f:
            line = next(l for l in f if l.startswith("Max core file size"))
        self.assertEqual(line.split()[4:6], ["0", "0"], line)

    def test_a_new_settings_file_is_private_and_an_existing_one_keeps_its_mode(self):
        s = self.session
        old_mask = os.umask(0o022)
        self.addCleanup(os.umask, old_mask)

        first = s.start_app()
        self.assertEqual(mode_of(first.settings_path), 0o600)
        first.kill()

        folder = self.app_folder({"tarnwick.ini": b"[configuration]\nservice = 1\nminimize = 1\n"})
        os.chmod(os.path.join(folder, "tarnwick.ini"), 0o640)
        app = s.start_app(folder=folder)
        acc = app.accessible()
        s.press(s.find(acc, "page tab", "Configuration"))
        save = s.find(acc, "push button", "Save configuration")
        wait_until(lambda: s.is_showing(save), 5, what="the Configuration tab")
        s.press(save)
        _, buttons = app.dialog("Changes saved correctly")
        s.press(buttons["OK"])
        with open(app.settings_path, "rb") as f:
            self.assertEqual(f.read(), FIRST_RUN, "the save rewrote the file")
        self.assertEqual(mode_of(app.settings_path), 0o640)

    def test_the_start_removes_what_interrupted_saves_left_and_nothing_else(self):
        s = self.session
        leftovers = [".tarnwick.ini.k3j5h2a9x0.tmp", ".tarnwick.ini.3w5e11264sgsf.tmp"]
        look_alikes = [".tarnwick.ini.K3J5.tmp", "tarnwick.ini.k3j5.tmp", ".tarnwick.ini.k3j5.tmp.bak",
                       ".tarnwick.ini..tmp", ".other.ini.k3j5.tmp"]
        secret = b"[apis]\nhome=tw1:protected-value\n"
        folder = self.app_folder({"tarnwick.ini": FIRST_RUN, **{n: secret for n in leftovers + look_alikes}})
        os.mkdir(os.path.join(folder, ".tarnwick.ini.d1r.tmp"))
        kept = look_alikes + [".tarnwick.ini.d1r.tmp"]
        if os.geteuid() == 0:
            # Another user's file is not the program's to remove.
            theirs = os.path.join(folder, ".tarnwick.ini.n0b0dy.tmp")
            with open(theirs, "wb") as f:
                f.write(secret)
            nobody = pwd.getpwnam("nobody")
            os.chown(theirs, nobody.pw_uid, nobody.pw_gid)
            kept.append(os.path.basename(theirs))

        app = s.start_app(folder=folder)
        self.assertEqual(sorted(os.listdir(folder)), sorted(kept + ["tarnwick", "tarnwick.ini"]))
        self.assertTrue(app.running())

    def test_a_fifo_at_the_settings_path_is_refused_without_a_hang(self):
        s = self.session
        folder = self.app_folder()
        settings = os.path.join(folder, "tarnwick.ini")
        os.mkfifo(settings, 0o600)
        started = time.monotonic()
        app = s.start_app(folder=folder, wait=False)
        _, buttons = app.dialog(f"Unable to read {settings}: it is not a regular file.", timeout=5)
        s.press(buttons["OK"])
        wid = app.main_window(timeout=5)
        wait_until(lambda: s.shown(wid), 5, what="the window on screen")
        self.assertLess(time.monotonic() - started, 10)
        self.assertTrue(stat.S_ISFIFO(os.lstat(settings).st_mode), "the FIFO is left as it was")
        # No one holds it open for reading: a writer finds no reader.
        with self.assertRaises(OSError):
            os.close(os.open(settings, os.O_WRONLY | os.O_NONBLOCK))


if __name__ == "__main__":
    unittest.main(verbosity=2)
