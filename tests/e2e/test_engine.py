#!/usr/bin/python3
"""The start sequence as a person meets it: the window first, the keys and
the address after it; a warning about keys that cannot be read that holds
up nothing; and a keyring that comes after the program, whose keys are sent
from the next cycle on. The session bus cannot start the keyring on demand,
so a stopped keyring stays away until the test starts it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (  # noqa: E402
    WAITING_FOR_ADDRESS as WAITING, SessionTestCase, env_path, stale_value, wait_until)

INTERVAL_S = float(os.environ.get("TARNWICK_SYNC_INTERVAL_MS", "4000")) / 1000
ADDRESS = "203.0.113.7"
ANSWERS = {"/addr": {"body": ADDRESS + "\n"}, "/sync/*": {"body": "good\n"}}
# What the seeding helper writes for one key.
SEEDED_NAME = "key0000"
SEEDED_KEY = "k0-0123456789abcdef0123456789abcdef"
CLEAR_KEY = "clear-key-1"
STALE_WARNING = (
    "These API Keys cannot be read on this computer: stale. They were saved by another user or computer, or the "
    "keyring was reset; they are kept but not used. To use them here, delete them and add them again."
)
UNREACHABLE_WARNING = f"These API Keys cannot be read now: {SEEDED_NAME}. "



class EngineTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS, "keyring_on_demand": False}

    def setUp(self):
        super().setUp()
        self.session.set_answers(ANSWERS)
        self.earlier = len(self.session.service_requests())

    def folder(self, apis=""):
        folder = tempfile.mkdtemp(prefix="app-", dir=self.session.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write(f"[configuration]\nservice=1\nminimize=1\n[apis]\n{apis}")
        return folder

    def paths(self):
        return [r["path"] for r in self.session.service_requests()[self.earlier:]]

    def current_ip(self, app):
        labels = [label.name for label in self.session.address_labels(app)]
        return labels[0] if len(labels) == 1 else None

    def test_a_keyring_started_after_the_program_opens_the_key_at_the_next_cycle(self):
        s = self.session
        folder = self.folder()
        s.run(s.as_user([env_path("TARNWICK_SEED_KEYS"), os.path.join(folder, "tarnwick.ini"), s.app_title, "1"]))
        s.stop_keyring()
        self.addCleanup(lambda: s.keyring.poll() is not None and s.start_keyring())

        app = s.start_app(folder=folder)
        dialog, message, ok = s.dialog_starting(app, UNREACHABLE_WARNING)
        self.assertTrue(message.endswith("They are kept but not used until the keyring can be reached again."),
                        message)
        s.press(ok)
        wait_until(lambda: not s.open_dialogs(app), 5, what="the warning closed")

        # A whole cycle without the keyring: the key is not sent, and asking
        # again brings no new dialog.
        wait_until(lambda: self.paths().count("/addr") >= 2, 3 * INTERVAL_S, what="a cycle without the keyring")
        self.assertNotIn("/sync/" + SEEDED_KEY, self.paths())

        s.start_keyring()
        since = len(self.paths())
        wait_until(lambda: "/sync/" + SEEDED_KEY in self.paths()[since:], 3 * INTERVAL_S,
                   what="the key sent once the keyring is there")
        self.assertTrue(app.running())
        self.assertEqual(s.open_dialogs(app), [], "no new dialog")
        rows = [item.name for item in s.find_all(app.accessible(), role="list item")]
        self.assertEqual(rows, [SEEDED_NAME + "=" + "*" * len(SEEDED_KEY)])

    def test_the_warning_left_open_holds_up_no_cycle(self):
        s = self.session
        app = s.start_app(folder=self.folder(f"stale={stale_value()}\nhome={CLEAR_KEY}\n"))
        dialog, _, ok = s.dialog_starting(app, STALE_WARNING)
        wait_until(lambda: self.paths().count("/sync/" + CLEAR_KEY) >= 2, 3 * INTERVAL_S,
                   what="two cycles while the warning is open")
        self.assertTrue(s.is_showing(dialog), "the warning is still open")
        self.assertEqual({p for p in self.paths() if p.startswith("/sync/")}, {"/sync/" + CLEAR_KEY})
        s.press(ok)
        self.assertTrue(app.running())

    def test_the_window_shows_before_a_slow_address_and_the_address_when_it_comes(self):
        s = self.session
        delay_s = 4 * INTERVAL_S
        s.set_answers({"/addr": [{"body": ADDRESS + "\n", "delay_ms": int(delay_s * 1000)}, {"body": ADDRESS}],
                       "/sync/*": {"body": "good\n"}})
        app = s.start_app(folder=self.folder(f"home={CLEAR_KEY}\n"))
        # On screen, waiting, while the service still holds the address back:
        # its log has the request only once it is answered.
        wait_until(lambda: self.current_ip(app) == WAITING, 5, what="the label waiting")
        self.assertEqual(self.paths(), [])

        wait_until(lambda: self.current_ip(app) == "Current IP: " + ADDRESS, delay_s + 10,
                   what="the address once it comes")
        self.assertEqual(self.paths()[0], "/addr")


if __name__ == "__main__":
    unittest.main(verbosity=2)
