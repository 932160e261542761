#!/usr/bin/python3
"""No silent failures: the real program against a service that fails one
key and answers the other (built with a 4000 ms interval). What a person sees:
the row tooltips (read as a screen reader does), the tray tooltip and icon,
one notification when a key stops working and one when it works again; and
answers that are no answers (an error page, a flood) never reach the window.
A good citizen of the service: a key it refuses is sent at a slower pace, and
while it asks to wait nothing is sent; the rows' marks and words say so."""

import os
import re
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, publish_screenshot, wait_until  # noqa: E402

INTERVAL_S = 4.0
ADDRESS = {"body": "198.51.100.23\n"}
GOOD = {"body": "good 198.51.100.23\n"}
# Nothing to report: no balloon covers the tray icon's menu.
EMPTY = {"body": ""}
BROKEN = {"status": 500, "body": "error\n"}
REFUSED = {"status": 401, "body": "badauth\n"}
WAIT = {"status": 429, "body": "slow down\n", "headers": {"Retry-After": "8"}}
HOLD_S = 8.0
SETTINGS = "[configuration]\nservice=1\nminimize=1\n[apis]\nhome=home-key\noffice=office-key\n"
FAILED = ("The API key office does not work: the service refused the request with HTTP 500 "
          "Internal Server Error")
RECOVERED = "The API key office works again"
RESTORE_REQUEST = b"5120\n"


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class StatusTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": {"/addr": ADDRESS}}

    def start(self, answers, env=None):
        s = self.session
        s.set_answers(answers)
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write(SETTINGS)
        self.earlier = len(s.service_requests())
        return s.start_app(folder=folder, env=env)

    def paths(self):
        return [r["path"] for r in self.session.service_requests()[self.earlier:]]

    def cycles_done(self):
        """Update cycles ended so far: each ends with the address request that
        follows the last key's."""
        paths = self.paths()
        return sum(1 for i, p in enumerate(paths) if p == "/sync/office-key" and "/addr" in paths[i + 1:i + 2])

    def wait_for_cycles(self, count):
        wait_until(lambda: self.cycles_done() >= count, (count + 2) * INTERVAL_S, what=f"{count} cycles")

    def current_ip(self, app):
        labels = self.session.address_labels(app)
        self.assertEqual(len(labels), 1)
        return labels[0]

    def rows(self, app):
        """The key list's rows as a screen reader reads them: name and description."""
        return {item.name.split("=")[0]: item.description
                for item in self.session.find_all(app.accessible(), role="list item")}

    def balloon_texts(self, app):
        """The texts of the balloon shown now, if one is: the top-level part
        of the program that carries the title as a label."""
        s = self.session
        acc = app.accessible()
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            labels = [label.name for label in s.find_all(child, role="label")]
            if s.app_title in labels and s.is_showing(child):
                return tuple(labels)
        return None

    def warning_pixels(self):
        """How many pixels of the docked icon are the warning badge's yellow."""
        s = self.session
        _, x, y, w, h = wait_until(s.tray_icon_docked, 10, what="the tray icon")
        shot = s.screenshot_region(os.path.join(s.root, "icon.png"), x, y, w, h)
        count = 0
        for line in s.run(["convert", shot, "-depth", "8", "txt:-"]).splitlines():
            m = re.search(r"#([0-9A-Fa-f]{6})\b", line)
            if m and not line.startswith("#"):
                r, g, b = (int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4))
                # The badge's yellow; the normal icon's orange has far less green.
                if r > 200 and g > 185 and b < 110:
                    count += 1
        return count

    def tray_tooltip(self, app):
        """The tray icon's tooltip, shown by hovering the icon, read from the
        accessibility bus."""
        s = self.session
        _, x, y, w, h = wait_until(s.tray_icon_docked, 10, what="the tray icon")
        s.move_pointer(x + w // 2, y + h // 2)

        def find():
            acc = app.accessible()
            tips = s.find_all(acc, role="tool tip") or []
            for tip in tips:
                text = s.text_of(tip) or tip.name
                if text.startswith(s.app_title):
                    return text
            return None

        try:
            return wait_until(find, 5, what="the tray tooltip")
        finally:
            s.move_pointer(10, 790)

    def test_a_failing_key_is_shown_told_once_and_its_recovery_too(self):
        s = self.session
        app = self.start({"/addr": ADDRESS, "/sync/home-key": GOOD, "/sync/office-key": BROKEN})
        seen = []

        def watch_balloons(until):
            last = None
            while time.monotonic() < until:
                texts = self.balloon_texts(app)
                if texts != last and texts is not None:
                    seen.append(texts)
                last = texts
                time.sleep(0.1)

        watch_balloons(time.monotonic() + 3.3 * INTERVAL_S)
        self.wait_for_cycles(3)
        watch_balloons(time.monotonic() + 0.5)
        failures = [t for t in seen if any(FAILED in line for line in t)]
        self.assertEqual(len(failures), 1, seen)

        rows = self.rows(app)
        self.assertRegex(rows["home"], r'^Updated at \d\d:\d\d: the service answered "good 198\.51\.100\.23"$')
        self.assertRegex(rows["office"],
                         r"^Failed at \d\d:\d\d: the service refused the request with HTTP 500 "
                         r"Internal Server Error$")
        tooltip = self.tray_tooltip(app).split("\n")
        self.assertEqual(tooltip[0], s.app_title)
        self.assertRegex(tooltip[1], r"^Last update \d\d:\d\d: 1 of 2 keys failed$")
        self.assertGreater(self.warning_pixels(), 0)
        # The address label keeps its text; the window's layout is unchanged.
        self.assertEqual(self.current_ip(app).name, "Current IP: 198.51.100.23")

        self.screenshots(app)

        # The service accepts the key again.
        s.set_answers({"/addr": ADDRESS, "/sync/home-key": GOOD, "/sync/office-key": GOOD})
        done = self.cycles_done()
        seen.clear()
        watch_balloons(time.monotonic() + 2.3 * INTERVAL_S)
        wait_until(lambda: self.cycles_done() >= done + 2, 3 * INTERVAL_S, what="two cycles")
        self.assertEqual(len([t for t in seen if any(RECOVERED in line for line in t)]), 1, seen)
        self.assertRegex(self.rows(app)["office"], r"^Updated at \d\d:\d\d: the service answered")
        self.assertEqual(self.warning_pixels(), 0)

    def times(self, path):
        """When the service received each request for path, since the start."""
        return [r["start"] for r in self.session.service_requests()[self.earlier:] if r["path"] == path]

    def mark(self, app, name):
        """The colour of the mark before a key's row, as the screen shows it."""
        s = self.session
        row = [i for i in s.find_all(app.accessible(), role="list item") if i.name.startswith(name + "=")][0]
        x, y, w, h = s.extents(row)
        return s.mark_colour(os.path.join(s.root, f"mark-{name}.png"), x, y, min(w, 24), h)

    def test_a_refused_key_slows_down_and_a_request_to_wait_holds_everything(self):
        s = self.session
        app = self.start({"/addr": ADDRESS, "/sync/home-key": EMPTY, "/sync/office-key": REFUSED})
        s.press(s.find(app.accessible(), "page tab", "API Keys"))
        colour = self.mark(app, "office")
        if not self.times("/sync/office-key"):
            self.assertEqual(colour, "grey", "not updated yet")

        # The refused key is tried again three intervals later, the other
        # key at every interval meanwhile.
        wait_until(lambda: len(self.times("/sync/office-key")) >= 2, 6 * INTERVAL_S, what="the second try")
        office = self.times("/sync/office-key")
        self.assertGreater(office[1] - office[0], 2.5 * INTERVAL_S)
        self.assertLess(office[1] - office[0], 3.5 * INTERVAL_S)
        self.assertGreaterEqual(len([t for t in self.times("/sync/home-key") if office[0] < t < office[1]]), 2)
        rows = self.rows(app)
        self.assertRegex(rows["office"], r"^Refused by the service at \d\d:\d\d: the service refused the request "
                         r"with HTTP 401 Unauthorized\. Tried again at \d\d:\d\d, or at once with Update now$")
        self.assertEqual(self.mark(app, "office"), "red")
        self.assertEqual(self.mark(app, "home"), "green")

        # The service asks to wait, twice: nothing goes out until the time it
        # gave, "Update now" included, which goes out when the hold ends; the
        # rows and the tray say so.
        s.set_answers({"/addr": ADDRESS, "/sync/home-key": [WAIT, WAIT, EMPTY], "/sync/office-key": REFUSED})

        def asked_to_wait(count):
            return [r for r in s.service_requests()[self.earlier:] if r["status"] == 429][count - 1:count]

        first = wait_until(lambda: asked_to_wait(1), 2 * INTERVAL_S, what="the request to wait")[0]
        s.choose_update_now(app)
        tooltip = self.tray_tooltip(app).split("\n")
        self.assertLess(time.time(), first["end"] + HOLD_S, "the tooltip was read while the hold lasted")
        self.assertRegex(tooltip[1], r"^The service asked to wait until \d\d:\d\d$")
        self.assertRegex(tooltip[2], r"^Update now: the next request goes out at \d\d:\d\d$")

        second = wait_until(lambda: asked_to_wait(2), HOLD_S + INTERVAL_S, what="the second request to wait")[0]
        wait_until(lambda: self.rows(app)["home"].startswith("The service asked to wait until "), 3,
                   what="the row waiting")
        self.assertEqual(self.mark(app, "home"), "amber")
        wait_until(lambda: self.times("/sync/home-key")[-1] > second["end"], HOLD_S + INTERVAL_S,
                   what="the first request after the second hold")
        for hold in (first, second):
            after = [r for r in s.service_requests()[self.earlier:] if r["start"] > hold["end"]]
            self.assertGreater(after[0]["start"], hold["end"] + HOLD_S - 0.1, after[0])
            self.assertLess(after[0]["start"], hold["end"] + HOLD_S + 1.5, after[0])
        wait_until(lambda: self.rows(app)["home"].startswith("Updated at "), INTERVAL_S, what="the row updated")
        self.assertEqual(self.mark(app, "home"), "green")
        self.screenshot_marks(app)

    def screenshot_marks(self, app):
        """The key list with its marks, for the README."""
        s = self.session
        x, y, w, h = s.extents(s.find(app.accessible(), "list"))
        shot = s.screenshot_region(os.path.join(s.root, "marks.png"), x - 8, y - 8, w + 16, 64)
        publish_screenshot(shot, "screenshot-status-marks.png")

    def screenshots(self, app):
        """The pictures the README shows: a row's tooltip, and the tray icon
        in its warning state with its tooltip."""
        s = self.session
        acc = app.accessible()
        s.press(s.find(acc, "page tab", "API Keys"))
        office = [i for i in s.find_all(acc, role="list item") if i.name.startswith("office=")][0]
        x, y, w, h = s.extents(office)
        s.move_pointer(x + 40, y + h // 2)
        time.sleep(1.5)
        lx, ly, lw, lh = s.extents(s.find(acc, "list"))
        shot = s.screenshot_region(os.path.join(s.root, "row.png"), lx - 8, ly - 8, lw + 16, lh + 16)
        publish_screenshot(shot, "screenshot-status-row.png")

        _, ix, iy, iw, ih = wait_until(s.tray_icon_docked, 10, what="the tray icon")
        s.move_pointer(ix + iw // 2, iy + ih // 2)
        time.sleep(1.5)
        width = int(s.screen.split("x")[0])
        shot = s.screenshot_region(os.path.join(s.root, "tray.png"), width - 360, 0, 360, iy + ih + 48)
        publish_screenshot(shot, "screenshot-status-tray.png")
        s.move_pointer(10, 790)

    def test_an_error_page_on_the_address_endpoint_never_reaches_the_label(self):
        page = {"status": 500, "body": "<html><body>Internal Server Error</body></html>\n"}
        app = self.start({"/addr": page, "/sync/home-key": GOOD, "/sync/office-key": GOOD})
        self.session.wait_for_start_address(app)
        label = self.current_ip(app)
        self.assertEqual(label.name, "Current IP: ")
        self.assertRegex(label.description, r"^The address could not be fetched at \d\d:\d\d: the service "
                         r"refused the request with HTTP 500 Internal Server Error$")
        self.wait_for_cycles(1)
        self.assertEqual(self.current_ip(app).name, "Current IP: ")

    def test_a_flood_of_an_answer_leaves_the_window_answering(self):
        flood = {"body": "0123456789abcdef" * 64, "repeat": 50 * 1024, "chunked": True}
        app = self.start({"/addr": flood, "/sync/home-key": flood, "/sync/office-key": flood})
        path = os.path.join(self.session.runtime, self.session.app_title + ".restore")
        slowest = 0.0
        largest = 0.0
        deadline = time.monotonic() + 2.5 * INTERVAL_S
        while time.monotonic() < deadline:
            started = time.monotonic()
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                client.settimeout(5)
                client.connect(path)
                client.sendall(RESTORE_REQUEST)
                # The program reads the line and hangs up.
                while client.recv(64):
                    pass
            slowest = max(slowest, time.monotonic() - started)
            largest = max(largest, rss_mib(app.pid))
            time.sleep(0.1)
        print(f"slowest restore answer {slowest * 1000:.0f} ms, largest resident memory {largest:.1f} MiB",
              file=sys.stderr)
        self.assertGreaterEqual(self.cycles_done(), 1)
        self.assertLess(slowest, 0.2)
        self.assertLess(largest, 64)
        self.assertEqual(self.current_ip(app).name, "Current IP: ")
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
