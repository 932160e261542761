"""X queries and input: windows, their properties and states as the window
manager keeps them, the pointer (xdotool, xprop, xwininfo, wmctrl)."""

import re

from processes import wait_until


class X11:
    """The Session's X queries and input."""

    def xdotool(self, *args, check=True):
        return self.run(["xdotool", *[str(a) for a in args]], check=check)

    def close_window(self, wid):
        """Asks the window manager to close the window, as its close button
        does: it passes the request on to the program (WM_DELETE_WINDOW).
        A key binding such as Alt+F4 was lost now and then on a busy machine."""
        self.run(["wmctrl", "-i", "-c", hex(wid)])

    def xprop(self, wid, *props):
        return self.run(["xprop", "-id", str(wid), *props], check=False)

    def window_name(self, wid):
        match = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', self.xprop(wid, "_NET_WM_NAME"))
        return match.group(1) if match else None

    def wm_class(self, wid):
        return re.findall(r'"([^"]*)"', self.xprop(wid, "WM_CLASS"))

    def wm_state(self, wid):
        """'Normal', 'Iconic', 'Withdrawn', or None when the property is gone."""
        match = re.search(r"window state: (\w+)", self.xprop(wid, "WM_STATE"))
        return match.group(1) if match else None

    def net_wm_state(self, wid):
        return self.xprop(wid, "_NET_WM_STATE")

    def map_state(self, wid):
        match = re.search(r"Map State: (\w+)", self.run(["xwininfo", "-id", str(wid)], check=False))
        return match.group(1) if match else None

    def hidden(self, wid):
        """Not on screen and no taskbar entry: the window is withdrawn."""
        return self.map_state(wid) != "IsViewable" and self.wm_state(wid) in (None, "Withdrawn")

    def shown(self, wid):
        return self.map_state(wid) == "IsViewable" and self.wm_state(wid) == "Normal"

    def minimised_on_taskbar(self, wid):
        return self.wm_state(wid) == "Iconic" and "_NET_WM_STATE_HIDDEN" in self.net_wm_state(wid)

    def client_list(self):
        """Top-level windows the window manager lists (what a taskbar shows)."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None

    def stacking_order(self):
        """Managed windows bottom to top."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def override_redirect(self, wid):
        return "Override Redirect State: yes" in self.run(["xwininfo", "-id", str(wid)], check=False)

    def in_front(self, wid):
        """True when wid is the topmost managed window, docks (the tray
        host's panel) aside."""
        order = [w for w in self.stacking_order()
                 if "_NET_WM_WINDOW_TYPE_DOCK" not in self.xprop(w, "_NET_WM_WINDOW_TYPE")]
        return bool(order) and order[-1] == wid

    def is_above(self, upper, lower):
        order = self.stacking_order()
        return upper in order and lower in order and order.index(upper) > order.index(lower)

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        info = self.run(["xwininfo", "-id", str(wid)], check=False)

        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there. (xdotool's own --sync
        waits in vain when the pointer already is where it is sent.)"""
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.xdotool("getmouselocation").startswith(f"x:{x} y:{y} "), 5, interval=0.02,
                   what="the pointer")
