#!/usr/bin/python3
"""The first minute of a session, where the program, the keyring and the
panel start in any order. The session bus starts the keyring on demand, as on
a desktop: the login keyring exists but is locked when the program starts;
its unlock prompt is dismissed, and a few seconds later the keyring is
unlocked, as a login does. Its keys are then sent without a restart and
without another prompt; the warning while it is locked says so, and a key
that is truly another computer's is told once it has opened."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, env_path, stale_value, wait_until  # noqa: E402

INTERVAL_S = float(os.environ.get("TARNWICK_SYNC_INTERVAL_MS", "4000")) / 1000
ANSWERS = {"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": "good\n"}}
# What the seeding helper writes for one key.
SEEDED_NAME = "key0000"
SEEDED_KEY = "k0-0123456789abcdef0123456789abcdef"
LOCKED_WARNING = (
    f"These API Keys cannot be read while the keyring is locked: {SEEDED_NAME}, stale. They are kept, and used "
    "as soon as the keyring is unlocked."
)
STALE_WARNING = (
    "These API Keys cannot be read on this computer: stale. They were saved by another user or computer, or the "
    "keyring was reset; they are kept but not used. To use them here, delete them and add them again."
)


class LockedKeyringTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS}

    def paths(self):
        return [r["path"] for r in self.session.service_requests()]

    def rows(self, app):
        return [item.name for item in self.session.find_all(app.accessible(), role="list item")]

    def test_keys_held_back_by_a_locked_keyring_are_sent_once_it_is_unlocked(self):
        s = self.session
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        settings = os.path.join(folder, "tarnwick.ini")
        s.run(s.as_user([env_path("TARNWICK_SEED_KEYS"), settings, s.app_title, "1"]))
        with open(settings, "a") as f:
            f.write(f"stale={stale_value()}\n")
        # The keyring that holds the key ends; asked again, the bus starts it
        # without the password: locked.
        s.stop_keyring()
        self.assertTrue(s.keyring_locked())

        app = s.start_app(folder=folder)
        # The start's read of the keys asks to unlock it, once.
        s.close_window(wait_until(s.keyring_prompt, 15, what="the keyring's unlock prompt"))
        dialog, message, ok = s.dialog_starting(app, "These API Keys cannot be read")
        self.assertEqual(message, LOCKED_WARNING)
        s.press(ok)
        wait_until(lambda: not s.open_dialogs(app), 5, what="the warning closed")
        self.assertEqual(self.rows(app), [SEEDED_NAME + "=(cannot be read)", "stale=(cannot be read)"])
        # A cycle while it stays locked: the key is not sent, nothing prompts.
        wait_until(lambda: self.paths().count("/addr") >= 2, 3 * INTERVAL_S, what="a cycle while locked")
        self.assertNotIn("/sync/" + SEEDED_KEY, self.paths())
        self.assertTrue(s.keyring_locked())
        self.assertIsNone(s.keyring_prompt(), "no prompt again")

        s.unlock_keyring()
        wait_until(lambda: self.rows(app)[0] == SEEDED_NAME + "=" + "*" * len(SEEDED_KEY), 2 * INTERVAL_S,
                   what="the key opened once the keyring is unlocked")
        since = len(self.paths())
        wait_until(lambda: "/sync/" + SEEDED_KEY in self.paths()[since:], 3 * INTERVAL_S,
                   what="the key sent without a restart")
        self.assertTrue(app.running())

        # The other key opens with no keyring here: told now, once, and kept.
        dialog, message, ok = s.dialog_starting(app, "These API Keys cannot be read")
        self.assertEqual(message, STALE_WARNING)
        s.press(ok)
        wait_until(lambda: not s.open_dialogs(app), 5, what="the warning closed")
        wait_until(lambda: self.paths()[since:].count("/addr") >= 3, 4 * INTERVAL_S, what="more cycles")
        self.assertEqual(s.open_dialogs(app), [], "no new dialog")
        self.assertEqual(self.rows(app)[1], "stale=(cannot be read)")
        with open(settings) as f:
            self.assertIn("stale=tw1:", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
