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

from harness import SessionTestCase, env_path, wait_until  # noqa: E402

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

    def test_a_question_left_open_under_the_close_question_stays_within_reach_from_the_tray(self):
        # The close question of the session's end comes over a question
        # already open, and the window goes to the tray with both: while one
        # waits for its answer the tray icon takes no clicks.
        s = self.session
        app = self.start_app(minimize=0)
        wid = app.main_window()
        wait_until(s.tray_icon_docked, 10, what="the tray icon")
        acc = app.accessible()
        s.press(s.find(acc, "page tab", "API Keys"))
        s.press(s.find(acc, "push button", "Add new API Key"))
        name_query = s.find(acc, "dialog", "Name API Key", showing=True)
        self.tell("logout")
        _, buttons = app.dialog(QUESTION)
        s.xdotool("windowminimize", wid)
        wait_until(lambda: s.hidden(wid), 5, what="the window in the tray")

        s.press(buttons["Cancel"])
        self.assertIn("interact-done cancel=1", self.heard("save-done"))
        query = app.window_titled("Name API Key")
        wait_until(lambda: s.shown(query), 5, what="the name question in view")
        wait_until(lambda: s.in_front(query), 5, what="the name question in front")

        s.press(s.find(name_query, "push button", "Cancel"))
        wait_until(lambda: not s.find_all(name_query, showing=True), 5, what="the name question answered")
        self.assertTrue(s.hidden(wid), "the window stays in the tray")
        s.click_tray_icon(button=1, repeat=2)
        wait_until(lambda: s.shown(wid), 5, what="the window back from the tray")


if __name__ == "__main__":
    unittest.main(verbosity=2)
