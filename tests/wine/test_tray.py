#!/usr/bin/python3
"""The Windows program's tray icon and window under Wine (Wine docks its tray
icons into trayer, an XEmbed tray): minimise and close hide the window in the
tray, a double-click on the icon brings it back, closing with "Minimize on
close" cleared asks the close question; and the Configuration tab's switches,
saved and read back, or refused by a read-only settings file."""

import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import WineTestCase, wait_until  # noqa: E402

ANSWERS = {"/addr": {"body": "203.0.113.7"}, "/sync/*": {"body": ""}}
CLOSE_QUESTION = "Are you sure you want to close the application?"


class TrayTest(WineTestCase, unittest.TestCase):
    session_options = {"service": ANSWERS}

    def double_click_icon(self):
        self.session.click_tray_icon(button=1, repeat=2)

    def test_minimise_and_close_hide_the_window_and_the_icon_brings_it_back(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        wait_until(s.tray_icon_docked, 30, what="the tray icon")

        for hide in ("minimise", "close"):
            with self.subTest(hide=hide):
                if hide == "minimise":
                    s.xdotool("windowminimize", wid)
                else:  # "Minimize on close" is on
                    s.close_window(wid)
                wait_until(lambda: s.hidden(wid), 20, what="the window hidden in the tray")
                self.assertNotIn(wid, s.client_list(), "no taskbar entry")
                self.assertTrue(s.tray_icon_docked())
                self.double_click_icon()
                wait_until(lambda: s.shown(wid) and s.in_front(wid), 20, what="the window back in front")
        self.assertTrue(app.running())

    def test_closing_with_minimize_on_close_cleared_asks_and_cancel_keeps_the_program(self):
        # The tray menu's close item clears the box and asks the same question;
        # Wine 8's tray does not open a program's menu on a right click (it
        # sends no WM_CONTEXTMENU to the program), so the box is cleared by hand
        # here, unsaved, as the item does.
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        s.click_words(wid, "Configuration")
        s.click_words(wid, "Minimize on close")
        s.close_window(wid)
        box, text, buttons = s.message_box(app, "Confirm")
        self.assertEqual((text, buttons), (CLOSE_QUESTION, ["OK", "Cancel"]))
        s.answer(box, "Escape")
        self.assertTrue(app.running())
        self.assertTrue(s.shown(wid))

        s.close_window(wid)
        box, text, _ = s.message_box(app, "Confirm")
        self.assertEqual(text, CLOSE_QUESTION)
        s.answer(box, "Return")
        self.assertEqual(app.wait(timeout=60), 0)
        wait_until(lambda: not s.tray_icon_docked(), 20, what="the tray icon removed")
        # The question changed nothing in the file.
        self.assertEqual(app.read_settings().decode("utf-8").split(), ["[configuration]", "service=1", "minimize=1"])

    def test_switches_are_saved_and_read_back(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        s.click_words(wid, "Configuration")
        s.click_words(wid, "Service active")
        s.click_words(wid, "Save configuration")
        box, text, _ = s.message_box(app, "Information")
        self.assertEqual(text, "Changes saved correctly")
        s.answer(box)
        self.assertEqual(app.read_settings().decode("utf-8").split(), ["[configuration]", "service=0", "minimize=1"])
        s.find_words(wid, "The service is stopped")
        app.kill()

        again = s.start_app(app.folder)
        s.find_words(again.main_window(), "The service is stopped")

    def test_a_read_only_settings_file_is_reported_and_left_unchanged(self):
        s = self.session
        folder = self.folder_with_settings("[configuration]\nservice=1\nminimize=1\n")
        settings = os.path.join(folder, "tarnwick.ini")
        with open(settings, "rb") as f:
            data = f.read()
        # No write permission is Wine's read-only attribute.
        os.chmod(settings, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        app = s.start_app(folder)
        wid = app.main_window()
        s.click_words(wid, "Configuration")
        s.click_words(wid, "Minimize on close")
        s.click_words(wid, "Save configuration")
        # The error box's caption is the executable's name up to its first ".".
        box, text, buttons = s.message_box(app, "tarnwick")
        self.assertTrue(text.startswith("Unable to write to ") and text.endswith("tarnwick.ini."), text)
        self.assertIn(os.path.basename(folder), text)
        self.assertEqual(buttons, ["OK"])
        s.answer(box)
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
