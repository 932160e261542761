#!/usr/bin/python3
"""The window on a desktop without a tray host: nothing could bring a hidden
window back, so minimising leaves it minimised on the taskbar."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, wait_until  # noqa: E402


class NoTrayTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": False}

    def setUp(self):
        super().setUp()
        self.app = self.session.start_app()
        self.wid = self.app.main_window()

    def assert_minimised_on_taskbar(self):
        s = self.session
        wait_until(lambda: s.minimised_on_taskbar(self.wid), 5, what="the window minimised")
        time.sleep(0.5)
        self.assertTrue(s.minimised_on_taskbar(self.wid), "still minimised, not withdrawn")
        self.assertIn(self.wid, s.client_list(), "the taskbar entry stays")

    def test_minimise_and_close_leave_the_window_minimised_on_the_taskbar(self):
        s = self.session
        s.xdotool("windowminimize", self.wid)
        self.assert_minimised_on_taskbar()

        s.xdotool("windowactivate", "--sync", self.wid, check=False)
        wait_until(lambda: s.shown(self.wid), 5, what="the window restored")
        wait_until(lambda: s.active_window() == self.wid, 5, what="the window active")
        s.close_window(self.wid)
        self.assert_minimised_on_taskbar()
        self.assertTrue(self.app.running())

    def test_restore_request_leaves_a_minimised_window_minimised(self):
        s = self.session
        s.xdotool("windowminimize", self.wid)
        self.assert_minimised_on_taskbar()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(os.path.join(s.runtime, s.app_title + ".restore"))
            client.sendall(b"5120\n")
            client.settimeout(5)
            client.recv(16)
        time.sleep(1)
        self.assertTrue(s.minimised_on_taskbar(self.wid))

    def test_a_tray_host_that_appears_later_takes_the_icon_and_the_minimised_window(self):
        s = self.session
        s.xdotool("windowminimize", self.wid)
        self.assert_minimised_on_taskbar()
        s.start_tray()
        self.addCleanup(self._stop_tray)
        wait_until(s.tray_icon_docked, 10, what="the icon docked in the new tray")
        wait_until(lambda: s.hidden(self.wid), 5, what="the minimised window hidden in the tray")
        self.assertNotIn(self.wid, s.client_list())
        s.click_tray_icon(button=1, repeat=2)
        wait_until(lambda: s.shown(self.wid), 5, what="the window back")
        s.xdotool("windowminimize", self.wid)
        wait_until(lambda: s.hidden(self.wid), 5, what="the window hidden in the tray")
        self.assertNotIn(self.wid, s.client_list())

    def _stop_tray(self):
        self.session.kill_group(self.session.trayer)
        wait_until(lambda: self.session.tray_owner() is None, 5, what="the tray host gone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
