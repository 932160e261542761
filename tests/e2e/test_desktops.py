#!/usr/bin/python3
"""The tray on the StatusNotifier desktops: X11 with xfce4-panel (and
xfce4-notifyd), Wayland with sway and waybar, KDE Plasma on X11 (kwin,
kded's watcher, plasmashell) and on Wayland (kwin_wayland), GNOME Shell on
X11 and on Wayland with its AppIndicator extension. One session per desktop,
several checks in it, in the order a person meets them. The tray is driven
through the StatusNotifierItem's own D-Bus methods (Activate) and its exported
menu (the menu item's "clicked" event), as the host sends them for a click;
the window is seen through X, sway's tree, or on GNOME Shell and KWin on
Wayland through their own D-Bus interfaces. On those two the name and icon
the desktop shows for a copy that was not installed are checked too.

Run one desktop with: test_desktops.py XfceDesktopTest (or SwayDesktopTest,
PlasmaDesktopTest, PlasmaWaylandDesktopTest, GnomeDesktopTest,
GnomeWaylandDesktopTest, GnomeWithoutTrayTest)."""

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
        self.assertEqual(s.sni_live_items(), [])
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


class WaylandWindow:
    """The window seen in the compositor's own list of windows."""

    def window_hidden(self):
        return self.session.shell_window() is None

    def window_shown(self):
        return self.session.shell_window() is not None


class NamedByDesktopEntryChecks:
    """On Wayland a desktop names and pictures a window by the desktop entry
    whose id is the program's: every copy, unpacked or installed, must look
    like Tarnwick there. Subclasses say how the desktop shows it:
    without_entry() looks at a window the desktop found no entry for and
    returns what it saw, named_as_tarnwick(seen_without) whether the window
    now looks like Tarnwick; with_the_desktop() starts what shows it."""

    # How long after one copy's window has gone the next copy starts.
    between_copies_s = 0

    def test_every_copy_named_and_pictured_as_tarnwick(self):
        s = self.session
        self.with_the_desktop()
        entry_id = s.app_id + ".desktop"
        data_home = s.env["XDG_DATA_HOME"]
        own_entry = os.path.join(data_home, "applications", entry_id)

        def named(copy):
            wait_until(lambda: self.named_as_tarnwick(unnamed), 20, interval=0.5,
                       what=f"the {copy} copy's window named Tarnwick")

        def gone(app):
            app.kill()
            wait_until(self.window_hidden, 10, what="the window gone")
            time.sleep(self.between_copies_s)

        # A copy that can write no entry: the desktop finds none.
        unwritable = os.path.join(s.root, "read-only-data")
        os.makedirs(unwritable)
        app = s.start_app(env={"XDG_DATA_HOME": unwritable})
        unnamed = self.without_entry()
        gone(app)

        # An unpacked copy writes an entry of its own, hidden from menus,
        # with its icon in the user's theme.
        folder = tempfile.mkdtemp(prefix="unpacked copy ü ", dir=s.root)
        app = s.start_app(folder=folder)
        entry = desktop_entry(own_entry)
        self.assertEqual((entry["Name"], entry["Icon"], entry["NoDisplay"]), ("Tarnwick", s.app_id, "true"))
        program = os.path.join(folder, "tarnwick")
        self.assertEqual((entry["Exec"], entry["TryExec"]), (f'"{program}"', program))
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = os.path.join(data_home, "icons", "hicolor", f"{size}x{size}", "apps", s.app_id + ".png")
            self.assertTrue(os.path.isfile(icon), icon)
        named("unpacked")
        self.publish_named()
        gone(app)

        # The copy moved: its entry follows it.
        moved = folder + " moved"
        os.rename(folder, moved)
        app = s.start_app(folder=moved)
        self.assertEqual(desktop_entry(own_entry)["TryExec"], os.path.join(moved, "tarnwick"))
        named("moved")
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
        named("installed")
        with open(own_entry, "rb") as f:
            self.assertEqual(f.read(), installed)


class GnomeWaylandDesktopTest(WaylandWindow, NamedByDesktopEntryChecks, DesktopChecks, SessionTestCase,
                              unittest.TestCase):
    """GNOME Shell as a headless Wayland compositor with its AppIndicator
    extension, the program a native Wayland client. The shell is the display
    here, so the tray host comes and goes with the extension, turned on and
    off. No X to look through: the window, the top bar and the desktop entry
    the shell matched are seen through the shell's own D-Bus interfaces."""
    session_options = {"desktop": "gnome", "wayland": True, "tray": False, "service": ANSWERS}

    def screenshot_tray(self):
        self.session.panel_screenshot("screenshot-gnome-wayland-top-bar.png", 880, 0, 400, 32)

    def matched_entry(self):
        """The desktop entry the shell matched to the program's window ("window:N"
        when it found none)."""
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

    def with_the_desktop(self):
        pass

    def without_entry(self):
        # No entry matched: the top bar shows the raw id (and a generic icon).
        self.assertTrue(self.matched_entry().startswith("window:"))
        wait_until(lambda: self.session.app_id in self.app_menu_text(), 10, what="the raw id in the top bar")

    def named_as_tarnwick(self, unnamed):
        # The shell reads new entries a few seconds after they appear. The
        # entry's icon is seen in the published picture; its name is read.
        return (self.matched_entry() == self.session.app_id + ".desktop"
                and self.app_menu_text().split()[-1:] == ["Tarnwick"])

    def publish_named(self):
        time.sleep(1)
        self.app_menu_text("screenshot-gnome-wayland-app-menu.png")


class PlasmaWaylandDesktopTest(WaylandWindow, NamedByDesktopEntryChecks, DesktopChecks, SessionTestCase,
                               unittest.TestCase):
    """KDE Plasma on Wayland: kwin_wayland (headless, with Xwayland), kded's
    watcher and plasmashell as the tray host; the program a native Wayland
    client. The window is seen in KWin's own list of windows, the panel in
    KWin's screenshots."""
    session_options = {"desktop": "plasma", "wayland": True, "tray": False, "service": ANSWERS}
    repeats_sent = 1
    # KSycoca, through which Plasma finds desktop entries, looks at their
    # folders again at most every 1.5 s: a copy started within that moment of
    # the last query may be shown with the generic icon until its next start.
    # A person does not start copies so fast.
    between_copies_s = 2
    # The task manager's part of the bottom panel (its launchers, then the
    # running windows), left of the system tray.
    TASKS = (150, 750, 550, 50)

    def with_the_desktop(self):
        # The task manager is plasmashell's, which is the tray host too.
        self.session.start_tray()
        self.addCleanup(self.session.stop_tray)

    def screenshot_tray(self):
        self.session.panel_screenshot("screenshot-plasma-wayland-panel.png", 780, 740, 500, 60)

    def tarnwick_pixels(self, name="tasks.png"):
        """How many pixels of the task manager have the dark blue of
        Tarnwick's icon (the generic icon of a window with no entry is
        yellow)."""
        s = self.session
        path = os.path.join(s.root, name)
        s.grab_region(path, *self.TASKS)
        return float(s.run(["convert", path, "-fuzz", "8%", "-fill", "white", "-opaque", "#1B5E7A", "-fill", "black",
                            "+opaque", "white", "-format", "%[fx:mean*w*h]", "info:"]))

    def without_entry(self):
        time.sleep(2)
        pixels = self.tarnwick_pixels()
        print(f"{pixels:.0f} pixels of Tarnwick's blue in the task manager without an entry", file=sys.stderr)
        return pixels

    def named_as_tarnwick(self, unnamed):
        # The task's icon, which comes with the entry's name from the same
        # service, is the program's: about 400 pixels of its blue more.
        return self.tarnwick_pixels() > unnamed + 250

    def publish_named(self):
        time.sleep(1)
        s = self.session
        path = os.path.join(s.root, "screenshot-plasma-wayland-tasks.png")
        s.grab_region(path, *self.TASKS)
        publish_screenshot(path, "screenshot-plasma-wayland-tasks.png")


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
