#!/usr/bin/python3
"""The update cycle of the Windows program under Wine (the test build's short
interval): every key synced in its order, an answer announced in the tray
balloon (Wine's explorer draws it beside the docked icon) and the address in
the window, a refused key shown as failing on the tray icon."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import WineTestCase, publish_screenshot, wait_until  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import test_status  # noqa: E402  (the module: its test class stays out of this file's tests)

ADDRESS = "198.51.100.23"
SETTINGS = "[configuration]\nservice=1\nminimize=1\n[apis]\nhome=home-key\noffice=office-key\n"
GOOD = {"body": "good " + ADDRESS + "\n"}
REFUSED = {"status": 401, "body": "badauth\n"}
CYCLE_TIMEOUT = 60


class CycleTest(WineTestCase, unittest.TestCase):
    session_options = {"service": {"/addr": {"body": ADDRESS + "\n"}}}
    # The Linux tests' reading of the badge, from the same icon.
    warning_pixels = test_status.StatusTest.warning_pixels

    _pictures_read = 0

    def picture_shows(self, pictures, phrase):
        """Whether one of the balloon's pictures shows the phrase (the first
        may have been taken before the balloon was drawn); the one that does
        is published."""
        s = self.session
        while self._pictures_read < len(pictures):
            picture, (x, y) = pictures[self._pictures_read]
            self._pictures_read += 1
            if any(s._phrase_in(words, phrase) for words in s.ocr_picture(picture, x, y)):
                publish_screenshot(picture, "screenshot-windows-balloon.png")
                return True
        return False

    def test_keys_are_synced_in_order_announced_and_a_refused_key_shows(self):
        s = self.session
        s.set_answers({"/addr": {"body": ADDRESS + "\n"}, "/sync/home-key": GOOD, "/sync/office-key": REFUSED})
        folder = self.folder_with_settings(SETTINGS)
        earlier = len(s.service_requests())
        pictures = s.picture_balloons()
        app = s.start_app(folder)
        app.main_window()

        def cycle_done():
            paths = self.requests_since(earlier)
            if "/sync/office-key" not in paths:
                return False
            last = len(paths) - 1 - paths[::-1].index("/sync/office-key")
            return "/addr" in paths[last + 1:]

        try:
            wait_until(cycle_done, CYCLE_TIMEOUT, what="a cycle")
        except TimeoutError:
            self.fail(f"no cycle ended; the service saw {self.requests_since(earlier)} and these failed "
                      f"handshakes: {s.service_events('tls-failed')}")
        syncs = [p for p in self.requests_since(earlier) if p.startswith("/sync/")]
        self.assertEqual(syncs[:2], ["/sync/home-key", "/sync/office-key"])

        # The answer for home is announced in a balloon titled with the title:
        # the watch pictured it while it showed (a few seconds), and a person
        # reads the title in a picture. (Wine's balloon cuts its text line in
        # half, too little for tesseract to read the address there.)
        wait_until(lambda: pictures, CYCLE_TIMEOUT, what="a picture of the balloon")
        wait_until(lambda: self.picture_shows(pictures, s.app_title), CYCLE_TIMEOUT, interval=1,
                   what="the title in a picture of the balloon")
        s.find_words(app.main_window(), "Current IP: " + ADDRESS)

        # The refused key: the docked icon carries the warning badge. (Wine's
        # tray shows no tooltip for a hovering pointer here; the pointer
        # passes over the icon to have it drawn again after a balloon.)
        _, ix, iy, iw, ih = s.tray_icon_docked()

        def badge():
            s.move_pointer(ix + iw // 2, iy + ih // 2)
            s.move_pointer(ix - 100, iy + ih + 200)
            time.sleep(0.5)
            return self.warning_pixels() > 0

        wait_until(badge, CYCLE_TIMEOUT, what="the warning badge on the tray icon")


if __name__ == "__main__":
    unittest.main()
