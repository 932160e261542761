#!/usr/bin/python3
"""The Windows program under Wine: it starts from the portable archive
unpacked into a folder with spaces and letters beyond ASCII, opens its window
centred with its texts, trusts the service through the user's Root store and
refuses a certificate it cannot trust; one copy per session; the restore
request of another Windows program."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import WineTestCase, publish_screenshot, wait_until  # noqa: E402

ADDRESS = "203.0.113.7"
ANSWERS = {"/addr": {"body": ADDRESS + "\n"}, "/sync/*": {"body": ""}}
# Texts of the window as it opens with no key stored.
OPENING_TEXTS = ["Information", "API Keys", "Configuration", "Tarnwick", "DYNAMIC DNS UPDATE",
                 "Current IP: add API key to get started...", "Version 1.0 - Powered by"]


class StartTest(WineTestCase, unittest.TestCase):
    session_options = {"service": ANSWERS}

    def test_window_opens_centred_with_its_texts_from_an_unpacked_archive(self):
        s = self.session
        folder = s.unpack("Tarnwick Ünïcødé and spaces")
        app = s.start_app(folder)
        wid = app.main_window()
        self.assertEqual(s.window_name(wid), s.app_title)

        # Centred on the work area (the screen less the tray panel), frame
        # included. The frame is openbox's, whose title bar is not the height
        # of the Windows frame the program centres: up to that difference off.
        x, y, w, h = self.frame(wid)
        ax, ay, aw, ah = s.work_area()
        self.assertLessEqual(abs((x + w / 2) - (ax + aw / 2)), 4, (x, y, w, h))
        self.assertLessEqual(abs((y + h / 2) - (ay + ah / 2)), 16, (x, y, w, h))

        for text in OPENING_TEXTS:
            with self.subTest(text=text):
                s.find_words(wid, text)
        self.assertTrue(wait_until(s.tray_icon_docked, 30, what="the tray icon"))

        # The start's address request went to https://localhost over TLS,
        # trusting the test CA in the user's Root store.
        requests = wait_until(lambda: s.service_requests(), 30, what="the address request")
        self.assertEqual((requests[0]["path"], requests[0]["tls"], requests[0]["outcome"]), ("/addr", True, "sent"))
        agent = dict(requests[0]["headers"])["User-Agent"]
        self.assertEqual(agent, "Tarnwick/1.0 (by " + os.environ.get("TARNWICK_PUBLISHER_DOMAIN", "tarnwick.test") + ")")
        self.assertFalse(s.service_events("tls-failed"))

        # The first start writes the settings file beside the executable.
        wait_until(lambda: os.path.exists(app.settings_path), 10, what="the settings file")
        self.assertEqual(app.read_settings().decode("utf-8").split(),
                         ["[configuration]", "service=1", "minimize=1"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(folder))), [os.path.basename(folder)])

        shot = s.screenshot(os.path.join(s.root, "window.png"), wid, frame=True)
        publish_screenshot(shot, "screenshot-windows-window.png")

    def test_an_untrusted_certificate_is_refused(self):
        s = self.session
        s.stop_service()
        s.start_service(ANSWERS, cert="untrusted")
        self.addCleanup(lambda: (s.stop_service(), s.start_service(ANSWERS)))
        earlier = len(s.service_requests())
        # A key in clear, so that the label shows the address it fetched.
        folder = self.folder_with_settings("[configuration]\nservice=0\nminimize=1\n[apis]\nhome=Plain-Key-1\n")
        app = s.start_app(folder)
        wid = app.main_window()
        # The label waits for the start's address request; once that has its
        # outcome it shows none: the client gave up after the handshake (the
        # certificate is checked once the handshake is over, so the service
        # may not see a failed one) and asked for nothing.
        s.find_words(wid, "Current IP:")
        wait_until(lambda: not s.shows(wid, "plase wait"), 60, what="the address request's outcome")
        self.assertFalse(s.shows(wid, "Current IP: " + ADDRESS))
        self.assertEqual(self.requests_since(earlier), [])

    def test_one_copy_per_session_and_the_restore_request(self):
        s = self.session
        first = s.start_app()
        wid = first.main_window()
        clients = s.client_list()

        # A second start of the same executable ends with 0, and shows nothing.
        second = s.start_app(first.folder, wait=False)
        self.assertEqual(second.wait(timeout=60), 0)
        self.assertTrue(first.running())
        self.assertEqual(s.client_list(), clients, "no new window")
        self.assertTrue(s.shown(wid))

        # Another Windows program finds the window by its class name and posts
        # 0x1400: the window comes to the front, over another program's.
        other = s.spawn("xmessage", ["xmessage", "-name", "other", "-center", "another program"],
                        in_session=False)
        self.addCleanup(s.kill_group, other)
        other_wid = int(wait_until(
            lambda: next(iter(s.xdotool("search", "--classname", "other", check=False).split()), None),
            10, what="the other window"))
        s.activate(other_wid)
        self.assertTrue(s.is_above(other_wid, wid))
        self.assertTrue(s.restore_request())
        # Wine raises the window over the other but leaves the X input focus
        # where it was (it does not ask the window manager to activate it),
        # where Windows also makes it the foreground window: in front is what
        # both do.
        wait_until(lambda: s.in_front(wid), 20, what="the window in front")

        # Hidden in the tray (minimised), the request changes nothing.
        s.xdotool("windowminimize", wid)
        wait_until(lambda: s.hidden(wid), 20, what="the window hidden in the tray")
        self.assertTrue(s.restore_request())
        time.sleep(3)  # the request has been handled: nothing may follow it
        self.assertTrue(s.hidden(wid))
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
