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
import shutil
import signal
import subprocess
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


def desktop_entry(path):
    """A desktop entry's keys and values, as written."""
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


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
        self.session.panel_screenshot("screenshot-plasma-panel.png", 780, 740, 500, 60)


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
        self.session.panel_screenshot("screenshot-gnome-top-bar.png", 880, 0, 400, 32)


class GnomeWaylandDesktopTest(DesktopChecks, SessionTestCase, unittest.TestCase):
    """GNOME Shell as a headless Wayland compositor with its AppIndicator
    extension, the program a native Wayland client. The shell is the display
    here, so the tray host comes and goes with the extension, turned on and
    off. No X to look through: the window, the top bar and the desktop entry
    the shell matched are seen through the shell's own D-Bus interfaces."""
    session_options = {"desktop": "gnome", "wayland": True, "tray": False, "service": ANSWERS}

    def window_hidden(self):
        return self.session.shell_window() is None

    def window_shown(self):
        return self.session.shell_window() is not None

    def screenshot_tray(self):
        self.session.panel_screenshot("screenshot-gnome-wayland-top-bar.png", 880, 0, 400, 32)

    def matched_entry(self):
        """The desktop entry the shell matched to the program's window, by
        which its top bar names and pictures the window ("window:N" when it
        found none: the raw id and a generic icon)."""
        return wait_until(self.session.shell_window, 20, what="the window on screen")["app-id"]

    def app_menu_text(self, name=None):
        """The words of the top bar's application menu, beside Activities
        (read from a screenshot; published under name)."""
        s = self.session
        path = os.path.join(s.root, name or "app-menu.png")
        s.grab_region(path, 0, 0, 320, 32)
        if name:
            publish_screenshot(path, name)
        return s.read_text(path, 100, 0, 220, 32)

    def test_every_copy_named_and_pictured_as_tarnwick(self):
        s = self.session
        entry_id = s.app_id + ".desktop"
        data_home = s.env["XDG_DATA_HOME"]
        own_entry = os.path.join(data_home, "applications", entry_id)

        def gone(app):
            app.kill()
            wait_until(self.window_hidden, 10, what="the window gone")

        # A copy that can write no entry: the shell finds none and shows the
        # raw id (and a generic icon).
        unwritable = os.path.join(s.root, "read-only-data")
        os.makedirs(unwritable)
        app = s.start_app(env={"XDG_DATA_HOME": unwritable})
        self.assertTrue(self.matched_entry().startswith("window:"))
        wait_until(lambda: s.app_id in self.app_menu_text(), 10, what="the raw id in the top bar")
        gone(app)

        # An unpacked copy writes an entry of its own, hidden from menus; the
        # shell, which reads new entries a few seconds after they appear,
        # matches the window to it and shows its name and icon.
        folder = tempfile.mkdtemp(prefix="unpacked copy ü ", dir=s.root)
        app = s.start_app(folder=folder)
        entry = desktop_entry(own_entry)
        self.assertEqual((entry["Name"], entry["Icon"], entry["NoDisplay"]), ("Tarnwick", s.app_id, "true"))
        program = os.path.join(folder, "tarnwick")
        self.assertEqual((entry["Exec"], entry["TryExec"]), (f'"{program}"', program))
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = os.path.join(data_home, "icons", "hicolor", f"{size}x{size}", "apps", s.app_id + ".png")
            self.assertTrue(os.path.isfile(icon), icon)
        wait_until(lambda: self.matched_entry() == entry_id, 20, what="the shell matching the new entry")
        wait_until(lambda: self.app_menu_text().split()[-1:] == ["Tarnwick"], 10, what="Tarnwick in the top bar")
        time.sleep(1)
        self.app_menu_text("screenshot-gnome-wayland-app-menu.png")
        gone(app)

        # The copy moved: its entry follows it, matched at once.
        moved = folder + " moved"
        os.rename(folder, moved)
        app = s.start_app(folder=moved)
        self.assertEqual(self.matched_entry(), entry_id)
        self.assertEqual(desktop_entry(own_entry)["TryExec"], os.path.join(moved, "tarnwick"))
        gone(app)

        # Installed (into ~/.local, the default): the install's entry takes
        # the place of the copy's own and is left as it is.
        prefix = os.path.join(s.home, ".local")
        install_env = {"PATH": "/usr/bin:/bin", "HOME": s.home}
        subprocess.run(["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DTARNWICK_AUTOSTART=OFF", "-P",
                        os.path.join(os.environ["TARNWICK_BUILD_DIR"], "cmake_install.cmake")],
                       env=install_env, check=True, capture_output=True, timeout=60)
        self.addCleanup(subprocess.run, ["sh", os.path.join(prefix, "opt", "tarnwick", "uninstall.sh")],
                        env=install_env, capture_output=True)
        s.give_to_user(prefix)
        with open(own_entry, "rb") as f:
            installed = f.read()
        self.assertNotIn(b"NoDisplay", installed)
        app = s.start_app(folder=os.path.join(prefix, "opt", "tarnwick"))
        wait_until(lambda: self.matched_entry() == entry_id, 20, what="the shell matching the installed entry")
        wait_until(lambda: self.app_menu_text().split()[-1:] == ["Tarnwick"], 10, what="Tarnwick in the top bar")
        with open(own_entry, "rb") as f:
            self.assertEqual(f.read(), installed)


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
