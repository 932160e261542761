#!/usr/bin/python3
"""API keys added through the real dialogs and protected with the real
keyring: masked on screen, never in clear in the settings file, kept across
restarts, kept when the keyring cannot open them, refused when there is no
keyring to protect them with."""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, publish_screenshot, wait_until  # noqa: E402

ANSWERS = {"/addr": {"body": "203.0.113.7"}, "/sync/*": {"body": ""}}
NAME = "home"
KEY = "Xq7-secret-KEY-4821"
SAVED = "Saved API Key correctly"
UNREADABLE = (
    "These API Keys cannot be read on this computer: home. They were saved by another user or computer, or the "
    "keyring was reset; they are kept but not used. To use them here, delete them and add them again."
)
NOT_PROTECTED = "The API Key was not saved, because it cannot be protected. "


class KeysTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS}

    # --- driving the window -----------------------------------------------------

    def open_keys_tab(self, app):
        s = self.session
        acc = app.accessible()
        s.press(s.find(acc, "page tab", "API Keys"))
        button = s.find(acc, "push button", "Add new API Key")
        wait_until(lambda: s.is_showing(button), 5, what="the API Keys tab")
        return button

    def input_dialog(self, app, caption):
        """The open input dialog with this caption, made the active window."""
        s = self.session

        def find():
            for wid in app.windows(only_visible=True):
                if s.window_name(wid) == caption:
                    return wid
            return None

        wid = wait_until(find, 10, what=f"the input dialog {caption!r}")
        s.xdotool("windowactivate", "--sync", wid, check=False)
        wait_until(lambda: s.active_window() == wid, 5, what=f"{caption!r} active")
        return wid

    def type_into(self, app, caption, text):
        s = self.session
        self.input_dialog(app, caption)
        s.xdotool("type", "--delay", 20, text)
        return s.find(app.accessible(), "dialog", caption, showing=True)

    def add_key(self, app, name, key):
        """Adds a key as a person does: the button, the name typed into the
        first dialog, the key into the masked second one. Returns the key
        dialog's field as it read just before Enter."""
        s = self.session
        s.click_accessible(self.open_keys_tab(app))
        self.type_into(app, "Name API Key", name)
        s.xdotool("key", "Return")
        dialog = self.type_into(app, "API Key", key)
        field = s.find(dialog, "password text")
        shown = s.text_of(field)
        s.xdotool("key", "Return")
        return shown

    def listed(self, app):
        return [item.name for item in self.session.find_all(app.accessible(), role="list item")]

    def confirm(self, app, text):
        dialog, buttons = app.dialog(text)
        self.session.press(buttons["OK"])
        wait_until(lambda: not self.session.is_showing(dialog), 5, what="the dialog closed")

    def wait_for_start(self, app, rows):
        """Waits for the end of the start: the window comes first, the keys
        from the keyring and the address from the service after it; a
        warning about the keys would open right then."""
        wait_until(lambda: self.listed(app) == rows, 15, what=f"the key list {rows}")
        self.session.wait_for_start_address(app)
        time.sleep(0.5)

    def no_dialog(self, app):
        s = self.session
        acc = app.accessible()
        return not any(s.find_all(acc, role=role, showing=True) for role in ("alert", "dialog"))

    # --- the settings file ------------------------------------------------------

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def assert_protected(self, data, name, key):
        self.assertNotIn(key.encode(), data, "the key in clear in the settings file")
        values = re.findall(rb"^" + name.encode() + rb"=(.*)$", data, re.M)
        self.assertEqual(len(values), 1, data)
        self.assertRegex(values[0].decode("ascii"), r"^[!-~]{20,}$", "one line of printable text")

    # --- tests ------------------------------------------------------------------

    def test_a_key_added_through_the_dialogs_is_masked_protected_and_kept(self):
        s = self.session
        app = s.start_app()
        self.assertEqual(self.add_key(app, NAME, KEY).count(KEY), 0, "the key field shows no clear text")
        self.confirm(app, SAVED)
        masked = NAME + "=" + "*" * len(KEY)
        self.assertEqual(self.listed(app), [masked])
        data = self.read(app.settings_path)
        self.assert_protected(data, NAME, KEY)
        self.assertTrue(data.startswith(b"[configuration]\n"), data)

        # Started again from the same file: the key is still there, opened
        # with the keyring's key, and it is the key that is synchronised.
        app.kill()
        earlier = len(s.service_requests())
        again = s.start_app(folder=app.folder)
        self.open_keys_tab(again)
        self.wait_for_start(again, [masked])
        self.assertTrue(self.no_dialog(again))
        wait_until(lambda: any(r["path"] == "/sync/" + KEY for r in s.service_requests()[earlier:]), 15,
                   what="the key synchronised")
        self.assertEqual(self.read(again.settings_path), data)
        shot = s.screenshot(os.path.join(s.root, "keys.png"), again.main_window(), frame=True)
        publish_screenshot(shot, "screenshot-keys.png")

    def test_a_fresh_keyring_keeps_the_entry_and_says_so(self):
        s = self.session
        app = s.start_app()
        self.add_key(app, NAME, KEY)
        self.confirm(app, SAVED)
        data = self.read(app.settings_path)
        app.kill()

        # The keyring is reset: its files go aside and it starts empty.
        kept = os.path.join(s.root, "keyrings-kept")
        s.stop_keyring()
        shutil.move(s.keyring_folder, kept)
        s.start_keyring()
        self.addCleanup(self.restore_keyring, kept)

        earlier = len(s.service_requests())
        fresh = s.start_app(folder=app.folder, wait=False)
        self.confirm(fresh, UNREADABLE)
        fresh.main_window()
        self.open_keys_tab(fresh)
        self.assertEqual(len(self.listed(fresh)), 1)
        self.assertTrue(self.listed(fresh)[0].startswith(NAME + "="), self.listed(fresh))
        self.assertNotIn("*" * len(KEY), self.listed(fresh)[0])
        # A cycle passes: the entry that cannot be opened is not sent, and the
        # file is left as it was.
        wait_until(lambda: len(s.service_requests()) >= earlier + 2, 15, what="a cycle")
        self.assertFalse([r for r in s.service_requests()[earlier:] if r["path"].startswith("/sync/")])
        self.assertEqual(self.read(fresh.settings_path), data)
        fresh.kill()

        # With the old keyring back, the same file gives the key back.
        self.restore_keyring(kept)
        back = s.start_app(folder=app.folder)
        self.open_keys_tab(back)
        self.wait_for_start(back, [NAME + "=" + "*" * len(KEY)])
        self.assertTrue(self.no_dialog(back))

    def test_a_keyring_restarted_under_the_program_takes_a_new_key(self):
        s = self.session
        first = s.start_app()
        self.add_key(first, NAME, KEY)
        self.confirm(first, SAVED)
        first.kill()
        # Started again, the program has read its key from the keyring when
        # the keyring restarts (an update, a crash).
        app = s.start_app(folder=first.folder)
        self.open_keys_tab(app)
        self.wait_for_start(app, [NAME + "=" + "*" * len(KEY)])
        s.stop_keyring()
        s.start_keyring()
        self.add_key(app, "office", "Ko9-office-KEY-1177")
        self.confirm(app, SAVED)
        app.kill()

        again = s.start_app(folder=app.folder)
        self.open_keys_tab(again)
        self.wait_for_start(again, [NAME + "=" + "*" * len(KEY), "office=" + "*" * len("Ko9-office-KEY-1177")])
        self.assertTrue(self.no_dialog(again))

    def test_keys_survive_a_keyring_reset_while_the_program_runs(self):
        s = self.session
        app = s.start_app()
        self.add_key(app, NAME, KEY)
        self.confirm(app, SAVED)

        # The keyring is reset under the running program; a key added then
        # must not be protected with a master key that only the program holds.
        kept = os.path.join(s.root, "keyrings-kept")
        s.stop_keyring()
        shutil.move(s.keyring_folder, kept)
        s.start_keyring()
        self.addCleanup(self.restore_keyring, kept)
        self.add_key(app, "office", "Ko9-office-KEY-1177")
        self.confirm(app, SAVED)
        app.kill()

        # Started again with the new keyring: both keys open and are sent.
        earlier = len(s.service_requests())
        again = s.start_app(folder=app.folder)
        self.open_keys_tab(again)
        self.wait_for_start(again, [NAME + "=" + "*" * len(KEY), "office=" + "*" * len("Ko9-office-KEY-1177")])
        self.assertTrue(self.no_dialog(again))
        wait_until(lambda: {"/sync/" + KEY, "/sync/Ko9-office-KEY-1177"}
                   <= {r["path"] for r in s.service_requests()[earlier:]}, 15, what="both keys synchronised")

    def restore_keyring(self, kept):
        s = self.session
        if not os.path.exists(kept):
            return
        s.stop_keyring()
        shutil.rmtree(s.keyring_folder, ignore_errors=True)
        shutil.move(kept, s.keyring_folder)
        s.start_keyring()

    def test_without_a_session_bus_adding_a_key_fails_and_the_file_stays(self):
        s = self.session
        # Without a session bus the program cannot reach the accessibility
        # bus either: it is driven by the mouse and the keyboard alone, at the
        # places where a copy that can be read shows its controls.
        reference = s.start_app()
        left, top = s.geometry(reference.main_window())[:2]
        acc = reference.accessible()
        tab = s.find(acc, "page tab", "API Keys")
        button = self.open_keys_tab(reference)
        spots = [(x - left + w // 2, y - top + h // 2) for x, y, w, h in (s.extents(tab), s.extents(button))]
        reference.kill()

        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        settings = os.path.join(folder, "tarnwick.ini")
        with open(settings, "wb") as f:
            f.write(b"[configuration]\nservice=1\nminimize=1\n[apis]\nold=clear-old-key\n")
        data = self.read(settings)
        app = s.start_app(folder=folder, env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(s.root, "none")})
        wid = app.main_window()
        left, top = s.geometry(wid)[:2]
        for x, y in spots:
            s.move_pointer(left + x, top + y)
            s.xdotool("click", 1)
        self.input_dialog(app, "Name API Key")
        s.xdotool("type", "--delay", 20, NAME)
        s.xdotool("key", "Return")
        self.input_dialog(app, "API Key")
        s.xdotool("type", "--delay", 20, KEY)
        s.xdotool("key", "Return")

        # The error box: a window titled with the executable's name. Its
        # message is read as a person would copy it: a triple click selects
        # it, and X hands the selection to whoever asks.
        box = self.input_dialog(app, "tarnwick")
        bx, by, bw, bh = s.geometry(box)
        s.move_pointer(bx + bw // 2, by + 20)
        s.xdotool("click", "--repeat", 3, "--delay", 60, 1)
        selected = wait_until(lambda: s.run(["xclip", "-o", "-selection", "primary"], check=False), 5,
                              what="the error box's text selected")
        self.assertTrue(selected.startswith(NOT_PROTECTED), selected)
        self.assertTrue(selected.endswith("."), selected)
        self.assertNotIn(KEY, selected)
        artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            s.screenshot(os.path.join(artifacts, "keys-no-session-bus.png"), box, frame=True)
        s.xdotool("key", "Return")
        wait_until(lambda: box not in app.windows(only_visible=True), 5, what="the error box closed")

        self.assertTrue(app.running())
        self.assertEqual(self.read(settings), data)
        self.assertEqual(sorted(os.listdir(folder)), ["tarnwick", "tarnwick.ini"], "no temporary file left")

if __name__ == "__main__":
    unittest.main(verbosity=2)
