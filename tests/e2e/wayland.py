"""What the Wayland compositors show, where there is no X to ask: GNOME
Shell's and KWin's own D-Bus interfaces, sway's tree, grim."""

import json
import os
import subprocess

from buses import _own_bus_connection
from processes import wait_until


class GnomeShellView:
    """What GNOME Shell on Wayland shows, asked through its own D-Bus
    interfaces (no X to look at). GNOME 43 answers Introspect and Screenshot
    only to its own helpers, which it knows by their bus names: the test's
    connection takes two of those names, the GNOME portal's and the
    screenshot tool's, neither of which runs in the session."""

    HELPER_NAMES = ("org.freedesktop.impl.portal.desktop.gnome", "org.gnome.Screenshot")

    def __init__(self, address):
        self.Gio, self.GLib, self.bus = _own_bus_connection(address)
        GLib = self.GLib
        for name in self.HELPER_NAMES:
            # 4: do not queue; 1: the name is the caller's now.
            answer = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", GLib.Variant("(su)", (name, 4)))
            if answer[0] != 1:
                raise RuntimeError(f"the bus name {name} is taken")

    def _call(self, dest, path, interface, method, parameters=None):
        return self.bus.call_sync(dest, path, interface, method, parameters, None, self.Gio.DBusCallFlags.NONE,
                                  10000, None).unpack()

    def _shell_property(self, name, value=None):
        args = ("org.gnome.Shell", name) if value is None else ("org.gnome.Shell", name, value)
        return self._call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                          "Get" if value is None else "Set",
                          self.GLib.Variant("(ss)" if value is None else "(ssv)", args))

    def overview_active(self):
        return self._shell_property("OverviewActive")[0]

    def set_overview(self, shown):
        self._shell_property("OverviewActive", self.GLib.Variant("b", shown))

    def windows(self):
        """The shell's windows: dict(title, app-id (the desktop entry the
        shell matched, or "window:N" when none), wm-class, is-hidden …) each."""
        return list(self._call("org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect",
                               "GetWindows")[0].values())

    def screenshot_area(self, path, x, y, w, h):
        """A PNG of a region of the screen, written by the shell itself (its
        user must be able to write path)."""
        ok, _ = self._call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                           "ScreenshotArea", self.GLib.Variant("(iiiibs)", (x, y, w, h, False, path)))
        if not ok:
            raise RuntimeError("GNOME Shell took no screenshot")
        return path


class KWinView:
    """What kwin_wayland shows, asked through its D-Bus interfaces: its
    window list from a script it runs, and screenshots (its permission check
    turned off by the environment it was started with)."""

    def __init__(self, address, log):
        self.Gio, self.GLib, self.bus = _own_bus_connection(address)
        self.log = log
        self.runs = 0

    def _call(self, path, interface, method, parameters=None):
        return self.bus.call_sync("org.kde.KWin", path, interface, method, parameters, None,
                                  self.Gio.DBusCallFlags.NONE, 20000, None).unpack()

    def windows(self):
        """The windows KWin manages: dict(caption, minimized, desktopFileName,
        skipTaskbar) each."""
        self.runs += 1
        name = f"tarnwick-windows-{os.getpid()}-{self.runs}"
        script = os.path.join(os.path.dirname(self.log), name + ".js")
        with open(script, "w") as f:
            f.write("var found = [];\n"
                    "workspace.clientList().forEach(function (c) {\n"
                    "    found.push({caption: c.caption, minimized: c.minimized,\n"
                    "                desktopFileName: c.desktopFileName, skipTaskbar: c.skipTaskbar});\n"
                    "});\n"
                    f"print('{name} ' + JSON.stringify(found));\n")
        os.chmod(script, 0o644)
        try:
            ident = self._call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                               self.GLib.Variant("(ss)", (script, name)))[0]
            if ident < 0:
                raise RuntimeError("KWin did not load the script")
            # Runs the scripts loaded and not yet running: this one.
            self._call("/Scripting", "org.kde.kwin.Scripting", "start")

            def printed():
                with open(self.log, errors="replace") as f:
                    for line in f:
                        if name + " " in line:
                            return [json.loads(line.split(name + " ", 1)[1].strip().rstrip('"'))]
                return None

            return wait_until(printed, 10, interval=0.05, what="KWin's window list")[0]
        finally:
            self._call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", self.GLib.Variant("(s)", (name,)))
            os.remove(script)

    def screenshot_area(self, path, x, y, w, h):
        """A PNG of a region of the screen, from KWin's pixels."""
        Gio, GLib = self.Gio, self.GLib
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write_end)
        os.close(write_end)
        try:
            reply, _ = self.bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
                GLib.Variant("(iiuua{sv}h)", (x, y, w, h, {}, index)), GLib.VariantType("(a{sv})"),
                Gio.DBusCallFlags.NONE, 20000, fds, None)
            fds = None
            info = reply.unpack()[0]
            with os.fdopen(read_end, "rb") as pipe:
                read_end = None
                data = pipe.read()
        finally:
            if read_end is not None:
                os.close(read_end)
        width, height, stride = info["width"], info["height"], info["stride"]
        rows = b"".join(data[row * stride:row * stride + width * 4] for row in range(height))
        raw = path + ".bgra"
        with open(raw, "wb") as f:
            f.write(rows)
        # QImage's 32-bit formats, little-endian: blue, green, red, alpha.
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", f"bgra:{raw}", "-alpha", "off",
                        path], check=True, capture_output=True, timeout=30)
        os.remove(raw)
        return path


class Wayland:
    """The Session's view of a Wayland compositor's windows and screen."""

    def sway_windows(self, pid):
        """The program's windows in sway's tree: their titles."""
        tree = json.loads(self.run(["swaymsg", "-s", self.env["SWAYSOCK"], "-t", "get_tree", "-r"]))
        titles = []

        def visit(node):
            if node.get("pid") == pid:
                titles.append(node.get("name"))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                visit(child)

        visit(tree)
        return titles

    def shell_window(self, pid=None):
        """The program's main window as the Wayland compositor lists it
        (GNOME Shell: its Introspect entry), or None while it is not shown.
        The shell does not say whose a window is: the title tells."""
        if self.desktop == "plasma":
            return next((w for w in self.kwin.windows()
                         if w["caption"] == self.app_title and not w["minimized"]), None)
        for window in self.shell.windows():
            if window.get("title") == self.app_title and not window.get("is-hidden"):
                return window
        return None

    def grim(self, path, region=None):
        self.run(["grim", *(["-g", region] if region else []), path])
        return path
