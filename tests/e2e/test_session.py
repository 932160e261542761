#!/usr/bin/python3
"""The end of the desktop session, told by the session manager (XSMP, as
xfce4-session or KDE's ksmserver speak it) while the program runs: the
session ends, and the program with it, unless the person cancels the close
question."""

import os
import select
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, env_path  # noqa: E402

QUESTION = "Are you sure you want to close the application?"


class SessionEndTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True}

    def start_session_manager(self):
        manager = self.session.spawn("session manager", [env_path("TARNWICK_FAKE_SESSION_MANAGER")],
                                     in_session=False, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.manager = manager
        self.pending = b""
        line = self.heard_line().split()
        self.assertEqual(line[:1], ["ready"])
        return line[1]

    def tell(self, command):
        self.manager.stdin.write(command.encode() + b"\n")
        self.manager.stdin.flush()

    def heard(self, last):
        """The session manager's next lines, up to last."""
        lines = []
        while not lines or lines[-1] != last:
            lines.append(self.heard_line(lines))
        return lines

    def heard_line(self, before=()):
        fd = self.manager.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], 20)
            self.assertTrue(ready, f"the session manager heard only {list(before)}")
            data = os.read(fd, 4096)
            self.assertTrue(data, f"the session manager ended after {list(before)}")
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().strip()

    def start_app(self, minimize):
        s = self.session
        folder = os.path.join(s.root, self._testMethodName)
        os.mkdir(folder)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write(f"[configuration]\nservice=0\nminimize={minimize}\n")
        app = s.start_app(folder=folder, env={"SESSION_MANAGER": self.start_session_manager()})
        self.heard("registered")
        return app

    def ends_with_the_session(self, app):
        self.tell("die")
        self.assertEqual(app.wait(10), 0, "the program ends with the session")

    def test_minimize_on_close_lets_the_session_end(self):
        app = self.start_app(minimize=1)
        self.tell("logout")
        self.assertNotIn("interact-done cancel=1", self.heard("save-done"))
        self.assertTrue(self.session.shown(app.main_window()), "the window stays where it was")
        self.ends_with_the_session(app)
        with open(app.settings_path) as f:
            self.assertIn("minimize=1", f.read(), "the switch stays as it was")

    def test_the_close_question_answered_ends_the_program_with_the_session(self):
        app = self.start_app(minimize=0)
        self.tell("logout")
        self.session.answer_dialog(app.pid, QUESTION, "OK")
        self.assertIn("interact-done cancel=0", self.heard("save-done"))
        self.ends_with_the_session(app)

    def test_the_close_question_cancelled_keeps_the_session(self):
        app = self.start_app(minimize=0)
        self.tell("logout")
        self.session.answer_dialog(app.pid, QUESTION, "Cancel")
        self.assertIn("interact-done cancel=1", self.heard("save-done"))
        self.assertTrue(app.running())

if __name__ == "__main__":
    unittest.main(verbosity=2)
