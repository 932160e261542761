#!/usr/bin/python3
"""The tray icon and the window's visibility, with trayer as the tray host."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, wait_until  # noqa: E402

CLOSE_QUESTION = "Are you sure you want to close the application?"


class TrayTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True}

    def setUp(self):
        super().setUp()
        self.app = self.session.start_app()
        self.wid = self.app.main_window()
        self.icon = wait_until(self.session.tray_icon_docked, 10, what="the tray icon")

    # What a person sees.
    def assert_hidden(self):
        s = self.session
        wait_until(lambda: s.hidden(self.wid), 5, what="the window hidden")
        self.assertNotIn(self.wid, s.client_list(), "no taskbar entry")
        self.assertTrue(s.tray_icon_docked(), "the tray icon stays")
        self.assertTrue(self.app.running())

    def assert_shown_in_front(self):
        s = self.session
        wait_until(lambda: s.shown(self.wid), 5, what="the window shown")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", s.net_wm_state(self.wid), "restored, not minimised")
        wait_until(lambda: s.in_front(self.wid), 5, what="the window in front")

    def minimize_on_close_box(self):
        acc = self.app.accessible()
        return self.session.find(acc, "check box", "Minimize on close")

    def set_minimize_on_close(self, checked):
        s = self.session
        s.xdotool("windowactivate", "--sync", self.wid, check=False)
        s.press(s.find(self.app.accessible(), "page tab", "Configuration"))
        box = self.minimize_on_close_box()
        wait_until(lambda: s.is_showing(box), 5, what="the Configuration tab")
        if s.is_checked(box) != checked:
            s.click_accessible(box)
        wait_until(lambda: s.is_checked(box) == checked, 5, what="the box set")

    def close_button(self):
        """The window's close button, as the window manager passes it on."""
        s = self.session
        s.xdotool("windowactivate", "--sync", self.wid, check=False)
        wait_until(lambda: s.active_window() == self.wid, 5, what="the window active")
        s.close_window(self.wid)

    def test_the_icon_comes_with_the_window_on_a_tray_that_was_there(self):
        s = self.session
        self.app.kill()
        wait_until(lambda: not s.tray_icon_docked(), 10, what="the icon of the copy before gone")
        app = s.start_app(wait=False)
        self.assert_icon_with_the_window(app)
        wid = app.main_window()
        # Minimised at once, it goes to the tray.
        s.xdotool("windowminimize", wid)
        wait_until(lambda: s.hidden(wid), 5, what="the window hidden")
        self.assertTrue(s.tray_icon_docked())

    def test_minimise_hides_the_window_and_a_double_click_on_the_icon_brings_it_back(self):
        s = self.session
        s.xdotool("windowminimize", self.wid)
        self.assert_hidden()

        s.click_tray_icon(button=1, repeat=2)
        self.assert_shown_in_front()
        self.assertEqual(s.active_window(), self.wid)

        # Again: the round trip holds more than once.
        s.xdotool("windowminimize", self.wid)
        self.assert_hidden()
        s.click_tray_icon(button=1, repeat=2)
        self.assert_shown_in_front()

    def test_double_click_hides_a_window_behind_another_one(self):
        s = self.session
        other = s.spawn("xmessage", ["xmessage", "-name", "other", "-geometry", "+300+250", "on top"])
        self.addCleanup(s.kill_group, other)
        top = int(wait_until(lambda: s.xdotool("search", "--classname", "other", check=False).split()[0], 10,
                             what="the other window"))
        s.xdotool("windowactivate", "--sync", top, check=False)
        wait_until(lambda: s.is_above(top, self.wid), 5, what="the other window on top")

        s.click_tray_icon(button=1, repeat=2)
        self.assert_hidden()

    def test_middle_and_right_button_double_clicks_toggle_too(self):
        s = self.session
        for button in (2, 3):
            s.click_tray_icon(button=button, repeat=2)
            self.assert_hidden()
            s.click_tray_icon(button=button, repeat=2)
            self.assert_shown_in_front()
        # A right double-click opens no menu.
        time.sleep(1)
        self.assertIsNone(self.app.popup_menu_or_none())

    def test_a_single_click_or_a_right_click_does_not_hide_the_window(self):
        s = self.session
        s.click_tray_icon(button=1)
        time.sleep(1)
        self.assertTrue(s.shown(self.wid))
        s.click_tray_icon(button=3)
        self.app.popup_menu()
        s.xdotool("key", "Escape")
        time.sleep(0.5)
        self.assertTrue(s.shown(self.wid))

    def test_tray_menu_closes_after_confirmation(self):
        s = self.session
        artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR", s.root)
        os.makedirs(artifacts, exist_ok=True)
        self.app.choose_close_from_tray_menu(screenshot=os.path.join(artifacts, "tray-menu.png"))

        dialog, buttons = self.app.dialog(CLOSE_QUESTION)
        self.assertEqual(dialog.name, "Confirm")
        self.assertEqual(sorted(buttons), ["Cancel", "OK"])
        s.press(buttons["Cancel"])
        wait_until(lambda: not s.find_all(dialog, showing=True), 5, what="the dialog gone")
        self.assertTrue(self.app.running())
        self.assertTrue(s.shown(self.wid))
        self.assertFalse(s.is_checked(self.minimize_on_close_box()), "the box stays clear")
        self.assertTrue(s.tray_icon_docked())

        # The box is clear now: the close button asks too, until it is ticked again.
        self.close_button()
        dialog, buttons = self.app.dialog(CLOSE_QUESTION)
        s.xdotool("key", "Escape")
        wait_until(lambda: not s.find_all(dialog, showing=True), 5, what="the dialog gone")
        self.assertTrue(s.shown(self.wid))

        self.app.choose_close_from_tray_menu()
        dialog, buttons = self.app.dialog(CLOSE_QUESTION)
        s.press(buttons["OK"])
        self.assertEqual(self.app.wait(timeout=10), 0)
        wait_until(lambda: not s.tray_icon_docked(), 5, what="the tray icon removed")

    def test_tray_menu_works_while_the_window_is_hidden(self):
        s = self.session
        s.xdotool("windowminimize", self.wid)
        self.assert_hidden()
        self.app.choose_close_from_tray_menu()
        _, buttons = self.app.dialog(CLOSE_QUESTION)
        s.press(buttons["Cancel"])
        time.sleep(0.5)
        self.assertTrue(s.hidden(self.wid), "Cancel leaves the window as it was")
        self.app.choose_close_from_tray_menu()
        _, buttons = self.app.dialog(CLOSE_QUESTION)
        s.press(buttons["OK"])
        self.assertEqual(self.app.wait(timeout=10), 0)

    def test_close_button_hides_with_the_box_checked_and_asks_with_it_clear(self):
        s = self.session
        self.close_button()
        self.assert_hidden()
        self.assertTrue(self.app.running())

        s.click_tray_icon(button=1, repeat=2)
        self.assert_shown_in_front()
        # Cleared, not saved: this run asks.
        self.set_minimize_on_close(False)
        self.close_button()
        dialog, buttons = self.app.dialog(CLOSE_QUESTION)
        s.press(buttons["Cancel"])
        wait_until(lambda: not s.find_all(dialog, showing=True), 5, what="the dialog gone")
        self.assertTrue(s.shown(self.wid))

        self.close_button()
        _, buttons = self.app.dialog(CLOSE_QUESTION)
        s.press(buttons["OK"])
        self.assertEqual(self.app.wait(timeout=10), 0)
        wait_until(lambda: not s.tray_icon_docked(), 5, what="the tray icon removed")

    def test_a_question_open_when_the_window_goes_to_the_tray_stays_in_view(self):
        # While a question waits for its answer the tray icon takes no
        # clicks: a question hidden with the window could not be reached.
        s = self.session
        self.set_minimize_on_close(False)
        self.close_button()
        dialog, buttons = self.app.dialog(CLOSE_QUESTION)
        question = self.app.window_titled("Confirm", only_visible=True)

        s.xdotool("windowminimize", self.wid)
        self.assert_hidden()
        wait_until(lambda: s.shown(question), 5, what="the question in view")
        wait_until(lambda: s.in_front(question), 5, what="the question in front")
        # Nor can it be minimised by itself while the window is in the tray.
        s.xdotool("windowminimize", question)
        time.sleep(1)
        wait_until(lambda: s.shown(question), 5, what="the question back in view")

        s.press(buttons["Cancel"])
        wait_until(lambda: not s.find_all(dialog, showing=True), 5, what="the question answered")
        self.assertTrue(s.hidden(self.wid), "the window stays in the tray")
        s.click_tray_icon(button=1, repeat=2)
        self.assert_shown_in_front()


if __name__ == "__main__":
    unittest.main(verbosity=2)
