#!/usr/bin/python3
"""The tray on the StatusNotifier desktops: X11 with xfce4-panel (and
xfce4-notifyd), Wayland with sway and waybar, KDE Plasma on X11 (kwin,
kded's watcher, plasmashell) and GNOME Shell on X11 with its AppIndicator
extension. One session per desktop,
several checks in it, in the order a person meets them. The tray is driven
through the StatusNotifierItem's own D-Bus methods (Activate) and its exported
menu (the menu item's "clicked" event), as the host sends them for a click;
the window is seen through X (xfce) or sway's tree (sway).

Run one desktop with: test_desktops.py XfceDesktopTest (or SwayDesktopTest,
PlasmaDesktopTest, GnomeDesktopTest, GnomeWithoutTrayTest)."""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, publish_screenshot, wait_until  # noqa: E402

CLOSE_QUESTION = "Are you sure you want to close the application?"
# An answer that would be a link, bold text and an entity if the notification
# server read it as markup.
MARKUP_ANSWER = '<b>x</b> & <a href="https://a.test/">y</a>'
ANSWERS = {
    "/addr": [{"body": "203.0.113.7\n"}, {"body": MARKUP_ANSWER + "\n"}],
    "/sync/*": {"body": "good\n"},
}
ICON_WITHIN_S = 2.0


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class DesktopChecks:
    """What every StatusNotifier desktop must show. Subclasses say how the
    window is seen there."""

    # How many repeated announcements reach the server: a server that refuses
    # repeats (Plasma's) is sent one, refuses it, and is sent no more while
    # the notification says the same.
    repeats_sent = 3

    def test_icon_with_the_window_when_the_tray_was_there(self):
        s = self.session
        s.start_tray()
        self.addCleanup(s.stop_tray)
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        app = s.start_app(folder=folder, wait=False)
        self.addCleanup(app.kill)
        self.assert_icon_with_the_window(app)

    def test_tray_on_this_desktop(self):
        s = self.session
        s.monitor_notifications()
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write("[configuration]\nservice=1\nminimize=1\n[apis]\none=k1\ntwo=k2\nthree=k3\n")
        app = s.start_app(folder=folder)
        self.app = app

        # Started before the tray host: the window stays on the taskbar (no icon
        # to bring it back from), then the host comes and takes the icon.
        self.assertEqual(s.sni_items(), [])
        time.sleep(3)
        s.start_tray()
        appeared = time.monotonic()
        item = s.sni_item(timeout=10)
        self.assertLess(time.monotonic() - appeared, ICON_WITHIN_S + 0.5, "the icon within 2 s of the host")
        self.assertIn("Tarnwick", s.sni_property(item, "ToolTip") + s.sni_property(item, "Title"))
        self.screenshot_tray()

        # One activate hides the window, the next shows it; the two activates
        # of one double-click toggle once.
        s.sni_activate(item)
        wait_until(self.window_hidden, 10, what="the window hidden")
        time.sleep(1)
        s.sni_activate(item, times=2)
        wait_until(self.window_shown, 10, what="the window shown")
        time.sleep(1)
        self.assertTrue(self.window_shown(), "the double-click's second activate did not hide it again")

        # The notice of the cycle: the program's icon, the answer as plain text.
        notice = wait_until(lambda: [n for n in s.notifications() if n["summary"] == s.app_title], 15,
                            what="the notification")[0]
        self.assertEqual(notice["image"], (64, 64))
        expected = "Current IP: " + MARKUP_ANSWER
        if s.notification_server_reads_markup():
            expected = escaped(expected)
        self.assertEqual(notice["body"], expected)
        # Every answer announces the address (three a cycle here), each in the
        # place of the one before, as a balloon would, instead of one more in
        # the server's list.
        later = wait_until(
            lambda: [n for n in s.notifications() if n["summary"] == s.app_title][1:1 + self.repeats_sent], 15,
            what="more notifications")
        self.assertEqual(notice["replaces"], 0)
        self.assertNotIn(0, [n["replaces"] for n in later])
        # The tray icon stays the program's own: no attention icon was set.
        self.assertNotIn("dialog-information", s.sni_property(item, "AttentionIconName"))

        # The menu: its first item shows or hides the window and says which.
        labels = list(s.sni_menu_items(item))
        self.assertEqual(labels, ["Hide Tarnwick", "Update now", "Close " + s.app_title])
        s.sni_choose(item, "Hide Tarnwick")
        wait_until(self.window_hidden, 10, what="the window hidden from the menu")
        wait_until(lambda: "Show Tarnwick" in s.sni_menu_items(item), 5, what="the item saying Show")
        s.sni_choose(item, "Show Tarnwick")
        wait_until(self.window_shown, 10, what="the window shown from the menu")

        # The host goes away while the window is hidden: the window comes back.
        time.sleep(1)
        s.sni_activate(item)
        wait_until(self.window_hidden, 10, what="the window hidden")
        s.stop_tray()
        wait_until(self.window_shown, 10, what="the window back without a tray")

        # The host comes back: the icon too, and the window hides in it again.
        s.start_tray()
        item = s.sni_item(timeout=ICON_WITHIN_S + 3)
        s.sni_activate(item)
        wait_until(self.window_hidden, 10, what="the window hidden again")

        # The menu's close item asks the close question; OK ends the program.
        s.sni_choose(item, "Close " + s.app_title)
        s.answer_dialog(app.pid, CLOSE_QUESTION, "OK")
        self.assertEqual(app.wait(timeout=10), 0)
        wait_until(lambda: s.sni_items() == [], 5, what="the icon gone")


class X11Window:
    """The window seen through X."""

    def wid(self):
        return self.app.main_window()

    def window_hidden(self):
        return self.session.hidden(self.wid())

    def window_shown(self):
        return self.session.shown(self.wid())


class XfceDesktopTest(X11Window, DesktopChecks, SessionTestCase, unittest.TestCase):
    session_options = {"desktop": "xfce", "tray": False, "service": ANSWERS}

    def screenshot_tray(self):
        s = self.session
        path = os.path.join(s.root, "xfce-panel.png")
        time.sleep(1)
        s.screenshot_region(path, 0, 0, 400, 40)
        publish_screenshot(path, "screenshot-xfce-panel.png")


class SwayDesktopTest(DesktopChecks, SessionTestCase, unittest.TestCase):
    session_options = {"desktop": "sway", "tray": False, "service": ANSWERS}

    def window_hidden(self):
        return self.session.app_title not in self.session.sway_windows(self.app.pid)

    def window_shown(self):
        return self.session.app_title in self.session.sway_windows(self.app.pid)

    def screenshot_tray(self):
        s = self.session
        path = os.path.join(s.root, "waybar.png")
        time.sleep(1)
        s.grim(path, "880,0 400x30")
        publish_screenshot(path, "screenshot-waybar.png")


class PlasmaDesktopTest(X11Window, DesktopChecks, SessionTestCase, unittest.TestCase):
    session_options = {"desktop": "plasma", "tray": False, "service": ANSWERS}
    repeats_sent = 1

    def screenshot_tray(self):
        self.session.x11_panel_screenshot("screenshot-plasma-panel.png", 780, 740, 500, 60)


class GnomeDesktopTest(DesktopChecks, SessionTestCase, unittest.TestCase):
    """GNOME Shell on X11 with its AppIndicator extension. The shell is the
    window manager too: before it starts and after it ends no one manages the
    window, so shown means mapped."""
    session_options = {"desktop": "gnome", "tray": False, "service": ANSWERS}

    def wid(self):
        return self.app.main_window()

    def window_hidden(self):
        return self.session.map_state(self.wid()) != "IsViewable"

    def window_shown(self):
        return self.session.map_state(self.wid()) == "IsViewable"

    def screenshot_tray(self):
        self.session.x11_panel_screenshot("screenshot-gnome-top-bar.png", 880, 0, 400, 32)


class GnomeWithoutTrayTest(SessionTestCase, unittest.TestCase):
    """GNOME Shell as installed, without the AppIndicator extension: no tray,
    so the window minimises onto the taskbar and stays there."""
    session_options = {"desktop": "gnome", "tray": True, "gnome_tray": False}

    def test_no_tray_on_this_desktop(self):
        s = self.session
        app = s.start_app()
        wid = app.main_window()
        s.xdotool("windowminimize", wid)
        wait_until(lambda: s.minimised_on_taskbar(wid), 10, what="the window minimised")
        time.sleep(1)
        self.assertTrue(s.minimised_on_taskbar(wid), "still minimised, not withdrawn")
        self.assertEqual(s.sni_items(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
