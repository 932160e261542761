"""The XEmbed tray: trayer as the host, the icons docked in it, clicks on
them, and when an icon shows beside its window."""

import re
import time

from processes import wait_until


class XEmbedTray:
    """The Session's XEmbed tray: trayer and the icons docked in it."""

    def _start_trayer(self, width=None):
        """Starts trayer, the XEmbed tray host, docked at the top right: as
        wide as its icons ask, or width pixels wide."""
        size = ["--widthtype", "request"] if width is None else ["--widthtype", "pixel", "--width", str(width)]
        self.trayer = self.spawn(
            "trayer",
            ["trayer", "--edge", "top", "--align", "right", *size, "--height", "32",
             "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "false", "--tint", "0x404040"],
        )
        wait_until(self.tray_owner, 10, what="the tray host")

    def tray_owner(self):
        """The window that holds the system tray selection, or None."""
        return self._trayer_window()

    @staticmethod
    def _tree_windows(tree):
        return [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M)]

    def _trayer_window(self):
        """trayer's panel, the window the icons are embedded in."""
        for wid in [int(w) for w in self.xdotool("search", "--class", "trayer", check=False).split()]:
            if self.wm_class(wid) == ["panel", "trayer"]:
                return wid
        return None

    def tray_icons(self):
        """The icon windows docked in trayer: (window, x, y, width, height) each."""
        panel = self._trayer_window()
        if panel is None:
            return []
        tree = self.x_query(["xwininfo", "-id", str(panel), "-tree"], panel)
        icons = []
        # A docked icon is a mapped descendant that belongs to another client:
        # its WM_CLASS names the program that made it.
        for wid in self._tree_windows(tree):
            if any(c.startswith("trayer") for c in self.wm_class(wid)):
                continue
            if not self.wm_class(wid):
                continue
            if self.map_state(wid) != "IsViewable":
                continue
            icons.append((wid, *self.geometry(wid)))
        return icons

    def tray_icon_docked(self):
        icons = self.tray_icons()
        return icons[0] if icons else None

    def window_and_icon_times(self, app, timeout=20):
        """Watches a copy of the program that is starting: when (time.monotonic())
        its window was first seen on screen, and its tray icon first seen
        docked (XEmbed) or registered (StatusNotifier); None for what did not
        come within timeout. Each round looks for both, cheaply, so that
        either time is within one round of the moment it happened."""
        window_at = icon_at = None
        deadline = time.monotonic() + timeout
        while (window_at is None or icon_at is None) and time.monotonic() < deadline:
            now = time.monotonic()
            if self.desktop == "sway":
                window = self.app_title in self.sway_windows(app.pid)
            elif self.wayland:
                window = self.shell_window(app.pid) is not None
            else:
                sizes = [self.geometry(int(w))[2] for w in
                         self.xdotool("search", "--onlyvisible", "--pid", app.pid, check=False).split()]
                # The main window is wide; the icon embedded in the tray is not.
                window = any(width >= 200 for width in sizes)
            if self.desktop == "openbox":
                icon = any(width < 200 for width in sizes)
            else:
                icon = bool(self.sni_items())
            if window and window_at is None:
                window_at = now
            if icon and icon_at is None:
                icon_at = now
            time.sleep(0.01)
        return window_at, icon_at

    def click_tray_icon(self, button=1, repeat=1):
        wid, x, y, w, h = wait_until(self.tray_icon_docked, 10, what="the docked tray icon")
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    def choose_update_now(self, app):
        """Opens the tray icon's menu and chooses "Update now", its middle item."""
        self.click_tray_icon(button=3)
        x, y, w, h = self.geometry(app.popup_menu())
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", 1)
        self.move_pointer(10, 790)
