#!/usr/bin/python3
"""The current public address in the window: fetched from the service's
address endpoint at start and at the end of every update cycle."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, publish_screenshot, wait_until  # noqa: E402

ANSWERS = {"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": ""}}

# A key stored in clear, as a hand-edited file holds it: with no key at all
# the start replaces the address by the hint to add one.
SETTINGS = "[configuration]\nservice=1\nminimize=1\n[apis]\nhome=clear-key-1\n"


class AddressTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS}

    def setUp(self):
        super().setUp()
        self.session.set_answers(ANSWERS)

    def start_with_a_key(self):
        folder = tempfile.mkdtemp(prefix="app-", dir=self.session.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write(SETTINGS)
        app = self.session.start_app(folder=folder)
        self.session.wait_for_start_address(app)
        return app

    def current_ip(self, app):
        """The text of lbCurrentIP, as a screen reader reads it."""
        labels = [label.name for label in self.session.address_labels(app)]
        self.assertEqual(len(labels), 1, labels)
        return labels[0]

    def wait_for_cycle(self, earlier):
        """Waits for the address request that ends the next update cycle."""
        s = self.session

        def done():
            paths = [r["path"] for r in s.service_requests()[earlier:]]
            return "/sync/clear-key-1" in paths and paths[-1] == "/addr"

        wait_until(done, 15, what="an update cycle")

    def test_the_address_from_the_service_is_shown_without_its_line_end(self):
        s = self.session
        earlier = len(s.service_requests())
        app = self.start_with_a_key()
        wid = app.main_window()
        self.assertEqual(self.current_ip(app), "Current IP: 203.0.113.7")
        requests = s.service_requests()[earlier:]
        self.assertEqual(requests[0]["path"], "/addr")
        self.assertEqual(requests[0]["method"], "GET")
        self.assertTrue(requests[0]["tls"])

        shot = s.screenshot(os.path.join(s.root, "address.png"), wid, frame=True)
        publish_screenshot(shot, "screenshot-address.png")

    def test_a_service_that_is_down_shows_no_address_and_clears_the_old_one(self):
        s = self.session
        s.stop_service()
        self.addCleanup(lambda: s.service or s.start_service(ANSWERS))
        app = self.start_with_a_key()
        self.assertEqual(self.current_ip(app), "Current IP: ")

        # The service comes back: the end of the next cycle shows the address.
        s.start_service(ANSWERS)
        wait_until(lambda: self.current_ip(app) == "Current IP: 203.0.113.7", 15,
                   what="the address after the service came back")

        # It goes away again: the next cycle's refresh clears the address.
        s.stop_service()
        wait_until(lambda: self.current_ip(app) == "Current IP: ", 15, what="the address cleared")
        self.assertTrue(app.running())

    def test_a_changed_address_shows_at_the_end_of_the_next_cycle(self):
        s = self.session
        app = self.start_with_a_key()
        self.assertEqual(self.current_ip(app), "Current IP: 203.0.113.7")
        earlier = len(s.service_requests())
        s.set_answers({"/addr": {"body": "  2001:db8::7\r\n"}, "/sync/*": {"body": ""}})
        self.wait_for_cycle(earlier)
        wait_until(lambda: self.current_ip(app) == "Current IP: 2001:db8::7", 5, what="the new address")


if __name__ == "__main__":
    unittest.main(verbosity=2)
