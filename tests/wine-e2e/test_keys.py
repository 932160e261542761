#!/usr/bin/python3
"""API keys in the Windows program under Wine: added through the window's
input dialogs, kept in the settings file beside the executable only in their
protected (DPAPI) form, opened again after a restart and sent; keys written in
clear by hand are read as before; a key protected by another Windows user is
reported and kept."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import OTHER_WINDOWS_USER, WineTestCase, wait_until  # noqa: E402

ANSWERS = {"/addr": {"body": "203.0.113.7"}, "/sync/*": {"body": ""}}
NAME = "home"
KEY = "Xq7-secret-KEY-4821"
PLAIN_KEY = "Plain-Key-5530"
SAVED = "Saved API Key correctly"
UNREADABLE = "These API Keys cannot be read on this computer: "
# Cycles of the test build come every few seconds; a Wine program is slow.
CYCLE_TIMEOUT = 60


class KeysTest(WineTestCase, unittest.TestCase):
    session_options = {"service": ANSWERS}

    def add_key(self, app, name, key):
        """Adds a key as a person does: the tab, the button, the name typed
        into the first dialog, the key into the second; the success message
        read and closed."""
        s = self.session
        wid = app.main_window()
        s.click_words(wid, "API Keys")
        s.click_words(wid, "Add new API Key")
        s.type_into_dialog(app, "Name API Key", name)
        s.type_into_dialog(app, "API Key", key)
        box, text, buttons = s.message_box(app, "Information")
        self.assertEqual((text, buttons), (SAVED, ["OK"]))
        s.answer(box)

    def stored(self, app):
        """The settings file's [apis] lines: {name: value}."""
        lines = app.read_settings().decode("utf-8").splitlines()
        start = lines.index("[apis]") + 1
        entries = {}
        for line in lines[start:]:
            if line.startswith("["):
                break
            name, _, value = line.partition("=")
            entries[name] = value
        return entries

    def test_keys_added_in_the_window_are_stored_protected_and_sent_after_a_restart(self):
        s = self.session
        app = s.start_app()
        self.add_key(app, NAME, KEY)

        # In the file only in protected form: one printable line, not the key.
        data = app.read_settings()
        self.assertNotIn(KEY.encode(), data)
        value = self.stored(app)[NAME]
        self.assertTrue(value.isprintable() and value.isascii() and len(value) > len(KEY), value)
        app.kill()

        # A key written in clear by hand, after the protected one.
        with open(app.settings_path, "ab") as f:
            f.write(f"plain={PLAIN_KEY}\r\n".encode())
        earlier = len(s.service_requests())
        again = s.start_app(app.folder)
        wanted = ["/sync/" + KEY, "/sync/" + PLAIN_KEY, "/addr"]

        def cycle():
            paths = self.requests_since(earlier)
            return any(paths[i:i + 3] == wanted for i in range(len(paths)))

        wait_until(cycle, CYCLE_TIMEOUT, what="a cycle with both keys, in their order")
        self.assertNotIn(KEY.encode(), again.read_settings())

    def test_a_key_protected_by_another_user_is_reported_and_kept(self):
        s = self.session
        # Another Windows user (Wine keys DPAPI to the user name) adds a key to
        # a copy of the program of their own.
        theirs = s.start_app(user=OTHER_WINDOWS_USER)
        self.add_key(theirs, "away", "Away-Key-9911")
        theirs.kill()
        data = theirs.read_settings()

        earlier = len(s.service_requests())
        mine = s.start_app(theirs.folder, wait=False)
        box, text, buttons = s.message_box(mine, "Warning", timeout=120)
        self.assertTrue(text.startswith(UNREADABLE + "away."), text)
        self.assertEqual(buttons, ["OK"])
        s.answer(box)
        mine.main_window()
        # A cycle passes: the key that cannot be opened is not sent, and the
        # file keeps it as it was.
        wait_until(lambda: self.requests_since(earlier).count("/addr") >= 2, CYCLE_TIMEOUT, what="a cycle")
        self.assertFalse([p for p in self.requests_since(earlier) if p.startswith("/sync/")])
        self.assertEqual(mine.read_settings(), data)


if __name__ == "__main__":
    unittest.main()
