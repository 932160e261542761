#!/usr/bin/python3
"""The update cycle of the real executable (built with a 4000 ms interval):
the order of its requests, the balloon beside the tray icon, and no cycle at
all with the service switched off."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, publish_screenshot, wait_until  # noqa: E402

INTERVAL_S = 4.0
# The address changes with every request, so each refresh can be told apart:
# the start, the refresh after k1's answer, the one at the end of the cycle.
ANSWERS = {
    "/addr": [{"body": "203.0.113.7\n"}, {"body": "203.0.113.8\n"}, {"body": "203.0.113.9\n"}],
    "/sync/k1": {"body": "good 203.0.113.8\n"},
    "/sync/k2": {"body": "\r\n"},
}


class CycleTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS}

    def start(self, service):
        s = self.session
        s.set_answers(ANSWERS)
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write(f"[configuration]\nservice={service}\nminimize=1\n[apis]\none=k1\ntwo=k2\n")
        self.earlier = len(s.service_requests())
        started = time.time()
        app = s.start_app(folder=folder)
        return app, started

    def requests(self):
        return self.session.service_requests()[self.earlier:]

    def paths(self):
        return [r["path"] for r in self.requests()]

    def balloon(self, app):
        """The balloon Qt draws beside an icon in an XEmbed tray: a window
        of its own, above the others, outside the tray."""
        s = self.session
        # Until it docks, the icon is a top-level window of its own, and
        # no different to look at.
        wait_until(s.tray_icon_docked, 5, what="the tray icon")

        def find():
            docked = {icon[0] for icon in s.tray_icons()}
            for wid in app.windows(only_visible=True):
                if wid not in docked and s.override_redirect(wid):
                    return wid
            return None

        return wait_until(find, 3 * INTERVAL_S, what="the balloon")

    def balloon_texts(self, app):
        """The labels of the balloon, read from the accessibility bus: the
        top-level part of the program that carries the title as a label."""
        s = self.session
        acc = app.accessible()
        for i in range(acc.childCount):
            labels = [label.name for label in s.find_all(acc.getChildAtIndex(i), role="label")]
            if s.app_title in labels:
                return labels
        return None

    def test_a_cycle_syncs_every_key_in_order_and_announces_a_change(self):
        s = self.session
        app, started = self.start(service=1)
        # The window is on screen before the address is asked for.
        wait_until(self.paths, 5, what="the address request of the start")
        self.assertEqual(self.paths(), ["/addr"])

        balloon = self.balloon(app)
        wait_until(lambda: len(self.requests()) >= 5, 10, what="the first cycle")
        cycle = self.requests()[1:5]
        self.assertEqual([r["path"] for r in cycle], ["/sync/k1", "/addr", "/sync/k2", "/addr"])
        self.assertTrue(all(r["outcome"] == "sent" for r in cycle))
        # No cycle at start: the first comes one interval after it.
        self.assertGreater(cycle[0]["start"] - started, INTERVAL_S * 0.8)
        # One request after another.
        for before, after in zip(cycle, cycle[1:]):
            self.assertLessEqual(before["end"], after["start"] + 0.01)

        # The balloon carries the address refreshed right after k1's answer;
        # the window shows the one fetched at the end of the cycle.
        self.assertEqual(self.balloon_texts(app), [s.app_title, "Current IP: 203.0.113.8"])
        wait_until(lambda: s.find_all(app.accessible(), role="label", name="Current IP: 203.0.113.9"), 5,
                   what="the address of the end of the cycle in the window")

        # Beside the tray icon: just below it, reaching across under it.
        icon_x, icon_y, icon_w, icon_h = wait_until(s.tray_icon_docked, 5, what="the tray icon")[1:]
        x, y, w, h = s.geometry(balloon)
        self.assertLessEqual(x, icon_x + icon_w // 2)
        self.assertGreaterEqual(x + w, icon_x + icon_w // 2)
        self.assertLess(abs(y - (icon_y + icon_h)), 30)

        left = max(0, x - 16)
        right = min(icon_x + icon_w + 8, int(s.screen.split("x")[0]))
        shot = s.screenshot_region(os.path.join(s.root, "balloon.png"), left, 0, right - left, y + h + 16)
        publish_screenshot(shot, "screenshot-balloon.png")

        # The cycle repeats, the same order every interval.
        wait_until(lambda: len(self.requests()) >= 9, 2 * INTERVAL_S, what="the second cycle")
        self.assertEqual(self.paths()[5:9], ["/sync/k1", "/addr", "/sync/k2", "/addr"])

    def test_with_the_service_off_no_cycle_runs(self):
        app, _ = self.start(service=0)
        acc = app.accessible()
        self.assertEqual(len(self.session.find_all(acc, role="list item")), 2)
        time.sleep(3.5 * INTERVAL_S)
        # Only the address request of the start.
        self.assertEqual(self.paths(), ["/addr"])
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
