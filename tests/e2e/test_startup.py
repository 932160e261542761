#!/usr/bin/python3
"""Start-up, the one-copy guard and the restore channel, on a desktop with a
tray host."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, wait_until  # noqa: E402

RESTORE_REQUEST = b"5120\n"


class StartupTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": {"/addr": {"body": "203.0.113.7"}}}

    def restore_socket_path(self, runtime=None):
        return os.path.join(runtime or self.session.runtime, self.session.app_title + ".restore")

    def send_restore(self, payload, runtime=None):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(self.restore_socket_path(runtime))
            if payload:
                client.sendall(payload)
            # The copy that runs reads the line and hangs up.
            client.settimeout(5)
            try:
                while client.recv(64):
                    pass
            except (socket.timeout, ConnectionResetError):
                pass

    def other_window(self, text="another program"):
        """A plain window of another program, mapped and active."""
        process = self.session.spawn("xmessage", ["xmessage", "-name", "other", "-center", text])
        wid = int(wait_until(
            lambda: next(iter(self.session.xdotool("search", "--classname", "other", check=False).split()), None),
            10, what="the other window"))
        wait_until(lambda: self.session.shown(wid), 10, what="the other window on screen")
        self.session.xdotool("windowactivate", "--sync", wid, check=False)
        wait_until(lambda: self.session.active_window() == wid, 5, what="the other window active")
        self.addCleanup(self.session.kill_group, process)
        return wid

    def test_window_opens_with_its_tabs_and_the_tray_icon(self):
        s = self.session
        earlier = len(s.service_requests())
        app = s.start_app()
        wid = app.main_window()
        self.assertEqual(s.window_name(wid), s.app_title)
        self.assertEqual(s.wm_class(wid)[1], s.app_title)

        acc = app.accessible()
        tabs = s.find_all(acc, role="page tab")
        self.assertEqual([t.name for t in tabs], ["Information", "API Keys", "Configuration"])
        # Qt marks no tab as selected on the accessibility bus: the active
        # page is the one whose content shows.
        self.assertTrue(s.is_showing(s.find(acc, "label", "Tarnwick")), "the Information tab is active")
        self.assertFalse(s.is_showing(s.find(acc, "push button", "Add new API Key")))
        self.assertFalse(s.is_showing(s.find(acc, "check box", "Service active")))
        self.assertTrue(wait_until(s.tray_icon_docked, 10, what="the tray icon"))
        # The start fetched the address from the service (over TLS, trusting
        # the test CA); with no key stored the hint replaces it.
        # The window comes before the network: both are waited for.
        requests = wait_until(lambda: s.service_requests()[earlier:], 10, what="the start's address request")
        self.assertEqual((requests[0]["path"], requests[0]["outcome"]), ("/addr", "sent"))
        hint = ["Current IP: add API key to get started..."]
        wait_until(lambda: [label.name for label in s.address_labels(app)] == hint, 10,
                   what="the hint in the address label")

        # The picture the README shows: the window alone, as it opens.
        shot = s.screenshot(os.path.join(s.root, "window.png"), wid, frame=True)
        artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            shutil.copyfile(shot, os.path.join(artifacts, "screenshot-window.png"))
        if os.environ.get("TARNWICK_UPDATE_SCREENSHOTS") == "1":
            shutil.copyfile(shot, os.path.join(s.source_dir, "docs", "screenshot-window.png"))

    def test_second_copy_ends_at_once_and_leaves_the_first_alone(self):
        s = self.session
        first = s.start_app()
        wid = first.main_window()
        other = self.other_window()
        self.assertTrue(s.is_above(other, wid))
        clients = s.client_list()

        # The same executable again, and a copy of it elsewhere: the guard is
        # the user's, not the file's.
        for folder in (first.folder, None):
            with self.subTest(folder="same" if folder else "other"):
                started = time.monotonic()
                second = s.start_app(folder=folder, wait=False)
                self.assertEqual(second.wait(timeout=5), 0)
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertTrue(first.running())
                self.assertEqual(s.client_list(), clients, "no new window")
                self.assertTrue(s.shown(wid))
                self.assertTrue(s.is_above(other, wid), "the first copy was not brought forward")
                self.assertEqual(s.active_window(), other)

    def test_ten_copies_started_together_leave_one(self):
        s = self.session
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        apps = [s.start_app(folder=folder, wait=False) for _ in range(10)]
        wait_until(lambda: sum(a.running() for a in apps) <= 1, 15, what="all copies but one to end")
        time.sleep(1.5)
        running = [a for a in apps if a.running()]
        self.assertEqual(len(running), 1)
        self.assertEqual([a.process.returncode for a in apps if a is not running[0]], [0] * 9)
        running[0].main_window()

    def test_a_guard_that_cannot_be_set_up_is_told_and_ends_the_start_with_an_error(self):
        s = self.session
        # Something else sits where the lock file belongs: that is no other
        # copy running, and the start must not pass it off as one.
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=s.root)
        lock = os.path.join(runtime, s.app_title + ".lock")
        os.mkdir(lock)
        clients = s.client_list()
        app = s.start_app(env={"XDG_RUNTIME_DIR": runtime}, wait=False, stderr=subprocess.PIPE)
        message = f"Unable to create the lock file {lock}: Is a directory"
        _, buttons = app.dialog(message + ".")
        s.press(buttons["OK"])
        self.assertEqual(app.wait(timeout=10), 1)
        self.assertEqual(app.process.stderr.read().decode(), message + "\n")
        app.process.stderr.close()
        # Only the program's windows count: a tray panel started just before
        # may join the list late.
        new = [w for w in s.client_list() if w not in clients]
        self.assertEqual([w for w in new if s.window_name(w) == s.app_title], [], "no main window")
        self.assertEqual(os.listdir(runtime), [s.app_title + ".lock"], "no restore channel either")

    def test_a_killed_copy_leaves_no_guard_behind(self):
        s = self.session
        first = s.start_app()
        first.kill(signal.SIGKILL)
        second = s.start_app(folder=first.folder)
        self.assertTrue(second.running())
        # Its restore channel works too: the old socket file did not stop it.
        self.send_restore(RESTORE_REQUEST)
        self.assertTrue(second.running())

    def test_another_user_runs_a_copy_of_their_own(self):
        s = self.session
        first = s.start_app()
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=s.root)
        home = tempfile.mkdtemp(prefix="home-", dir=s.root)
        other = s.start_app(env={"XDG_RUNTIME_DIR": runtime, "HOME": home})
        self.assertTrue(first.running())
        self.assertTrue(other.running())
        self.assertNotEqual(first.main_window(), other.main_window())

    def test_restore_request_brings_a_visible_window_to_the_front(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        other = self.other_window()
        self.assertTrue(s.is_above(other, wid))

        self.send_restore(RESTORE_REQUEST)
        wait_until(lambda: s.is_above(wid, other), 5, what="the window in front")
        self.assertTrue(s.shown(wid))

    def test_restore_request_brings_an_open_dialog_to_the_front(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        # The tray menu's item asks before closing: that question is the open dialog.
        s.click_tray_icon(button=3)
        menu = app.popup_menu()
        x, y, w, h = s.geometry(menu)
        # The close item is the last of three.
        s.move_pointer(x + w // 2, y + (5 * h) // 6)
        s.xdotool("click", 1)
        _, buttons = app.dialog("Are you sure you want to close the application?")
        question = app.window_titled("Confirm", only_visible=True)
        other = self.other_window()
        self.assertTrue(s.is_above(other, question))

        self.send_restore(RESTORE_REQUEST)
        wait_until(lambda: s.in_front(question), 5, what="the question in front")
        self.assertTrue(s.shown(wid))
        s.press(buttons["Cancel"])
        self.assertTrue(app.running())

    def start_hidden_in_the_tray(self):
        """The program started and its window minimised to the tray: (app, window)."""
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        # The window is on screen before the tray icon: until the icon is
        # docked, minimising leaves the window on the taskbar.
        wait_until(s.tray_icon_docked, 5, what="the tray icon")
        s.xdotool("windowminimize", wid)
        wait_until(lambda: s.hidden(wid), 5, what="the window hidden")
        return app, wid

    def test_restore_request_leaves_a_window_hidden_in_the_tray_hidden(self):
        s = self.session
        _, wid = self.start_hidden_in_the_tray()

        self.send_restore(RESTORE_REQUEST)
        time.sleep(1)
        self.assertTrue(s.hidden(wid))
        self.assertTrue(s.tray_icon_docked())

    def test_restore_request_brings_a_question_open_while_the_window_is_in_the_tray_to_the_front(self):
        # While the question waits, the tray icon takes no clicks: the
        # question is what there is to bring back, and the window stays hidden.
        s = self.session
        app, wid = self.start_hidden_in_the_tray()
        app.choose_close_from_tray_menu()
        _, buttons = app.dialog("Are you sure you want to close the application?")
        question = app.window_titled("Confirm", only_visible=True)
        other = self.other_window()
        self.assertTrue(s.is_above(other, question))

        self.send_restore(RESTORE_REQUEST)
        wait_until(lambda: s.in_front(question), 5, what="the question in front")
        self.assertTrue(s.hidden(wid), "the window stays in the tray")
        s.press(buttons["Cancel"])
        self.assertTrue(app.running())

    def test_other_talk_on_the_restore_channel_changes_nothing(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        other = self.other_window()

        # A client that connects and stays silent must not hold up the others.
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.connect(self.restore_socket_path())
        self.addCleanup(silent.close)
        for payload in (b"", b"5121\n", b"5120", b"\x00\xff" * 4096, b"restore\n", b"51200\n", b" 5120\n"):
            with self.subTest(payload=payload[:16]):
                self.send_restore(payload)
                time.sleep(0.3)
                self.assertTrue(app.running())
                self.assertTrue(s.is_above(other, wid))

        self.send_restore(RESTORE_REQUEST)
        wait_until(lambda: s.is_above(wid, other), 5, what="the window in front after all that")


if __name__ == "__main__":
    unittest.main(verbosity=2)
