#!/usr/bin/python3
"""The Windows program's tray icon and window under Wine (Wine docks its tray
icons into trayer, an XEmbed tray): minimise and close hide the window in the
tray, a double-click on the icon with any button brings it back, the icon's menu shows and
hides the window and its close item asks the close question, as does closing
the window with "Minimize on close" cleared; and the Configuration tab's
switches, saved and read back, or refused by a read-only settings file."""

import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import WineTestCase, wait_until, windows_path  # noqa: E402

ANSWERS = {"/addr": {"body": "203.0.113.7"}, "/sync/*": {"body": ""}}
CLOSE_QUESTION = "Are you sure you want to close the application?"


class TrayTest(WineTestCase, unittest.TestCase):
    session_options = {"service": ANSWERS}

    def double_click_icon(self):
        self.session.click_tray_icon(button=1, repeat=2)

    def choose_from_tray_menu(self, app, wid, item, shows=()):
        """Opens the icon's menu with a right click, checks that it shows the
        items in shows and chooses item."""
        s = self.session
        # Under Wine a menu opened while the window shown is not yet the
        # active one closes at once as the window manager activates it.
        if s.shown(wid):
            wait_until(lambda: s.active_window() == wid, 20, what="the window active")
        # Under Wine a menu now and then closes as soon as it opened (the
        # program did get the context-menu message): a person clicks again.
        menu = None
        for attempt in range(5):
            if attempt:
                print(f"the right click for {item!r} opened no menu: clicking again", file=sys.stderr)
            s.click_tray_icon(button=3)
            try:
                menu = app.popup_menu(timeout=5)
                break
            except TimeoutError:
                pass
        self.assertIsNotNone(menu, "the icon's menu opened by one of five right clicks")
        for words in shows:
            s.find_words(menu, words)
        s.click_words(menu, item)
        wait_until(lambda: app.popup_menu_or_none() is None, 10, what="the menu closed")

    def cancel_the_close_question(self, app, wid):
        """The close question is open: Cancel keeps the program and its window."""
        s = self.session
        box, text, buttons = s.message_box(app, "Confirm")
        self.assertEqual((text, buttons), (CLOSE_QUESTION, ["OK", "Cancel"]))
        s.answer(box, "Escape")
        self.assertTrue(app.running())
        self.assertTrue(s.shown(wid))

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

        # A double-click of the middle or right button hides and shows it too,
        # and the right one opens no menu.
        for button in (2, 3):
            with self.subTest(button=button):
                s.click_tray_icon(button=button, repeat=2)
                wait_until(lambda: s.hidden(wid), 20, what="the window hidden in the tray")
                s.click_tray_icon(button=button, repeat=2)
                wait_until(lambda: s.shown(wid) and s.in_front(wid), 20, what="the window back in front")
        time.sleep(1)
        self.assertIsNone(app.popup_menu_or_none())
        self.assertTrue(app.running())

    def test_the_tray_menu_shows_hides_and_its_close_item_asks(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        wait_until(s.tray_icon_docked, 30, what="the tray icon")

        self.choose_from_tray_menu(app, wid, "Hide Tarnwick", shows=("Update now", "Close " + s.app_title))
        wait_until(lambda: s.hidden(wid), 20, what="the window hidden in the tray")
        self.choose_from_tray_menu(app, wid, "Show Tarnwick")
        wait_until(lambda: s.shown(wid) and s.in_front(wid), 20, what="the window back in front")

        # The close item asks, whatever "Minimize on close" says.
        self.choose_from_tray_menu(app, wid, "Close")
        self.cancel_the_close_question(app, wid)

        self.choose_from_tray_menu(app, wid, "Close")
        box, text, _ = s.message_box(app, "Confirm")
        self.assertEqual(text, CLOSE_QUESTION)
        s.answer(box, "Return")
        self.assertEqual(app.wait(timeout=60), 0)
        wait_until(lambda: not s.tray_icon_docked(), 20, what="the tray icon removed")
        # The question changed nothing in the file.
        self.assertEqual(app.read_settings().decode("utf-8").split(), ["[configuration]", "service=1", "minimize=1"])

    def test_closing_the_window_with_minimize_on_close_cleared_asks(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        s.click_words(wid, "Configuration")
        s.click_words(wid, "Minimize on close")
        s.close_window(wid)
        self.cancel_the_close_question(app, wid)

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
        # The error box's caption is the executable's name up to its first ".";
        # its text names the file as Windows writes paths.
        box, text, buttons = s.message_box(app, "tarnwick")
        self.assertEqual(text, f"Unable to write to {windows_path(settings)}.")
        self.assertEqual(buttons, ["OK"])
        s.answer(box)
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
