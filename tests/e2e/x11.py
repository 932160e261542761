"""X queries and input: windows, their properties and states as the window
manager keeps them, the pointer (xdotool, xprop, xwininfo, wmctrl)."""

import re
import subprocess

from processes import wait_until

# A query that walks windows (xdotool search, xwininfo -tree) stops at the
# first window that is destroyed while it looks ("X Error of failed request:
# BadWindow") and answers nothing, as if no window matched. Where windows come
# and go all the time (Wine's balloons and tooltips, on a busy machine) that
# is no answer: the query is asked again, up to this many times in all. A
# window asked about that has gone itself is an answer (nothing), at once.
QUERY_TRIES = 5


class X11:
    """The Session's X queries and input."""

    def x_query(self, argv, wid=None, check=False):
        """The output of an X query (argv), asked again while it fails on
        another window than wid going away under it."""
        for _ in range(QUERY_TRIES):
            result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
            if "X Error" not in result.stderr:
                break
            # Xlib's words ("BadWindow ... Resource id in failed request: 0x…")
            # or xcb's ("X Error: 3: Bad Window: 0x…").
            failed = {int(w, 16) for w in re.findall(
                r"(?:Resource id in failed request:|Bad (?:Window|Drawable):)\s*(0x[0-9a-f]+)", result.stderr)}
            if wid is not None and failed == {int(str(wid), 0)}:
                break
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args, check=True):
        argv = ["xdotool", *[str(a) for a in args]]
        if args and args[0] == "search":
            return self.x_query(argv, check=check)
        return self.run(argv, check=check)

    def close_window(self, wid):
        """Asks the window manager to close the window, as its close button
        does: it passes the request on to the program (WM_DELETE_WINDOW).
        A key binding such as Alt+F4 was lost now and then on a busy machine."""
        self.run(["wmctrl", "-i", "-c", hex(wid)])

    def xprop(self, wid, *props):
        return self.x_query(["xprop", "-id", str(wid), *props], wid)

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
        match = re.search(r"Map State: (\w+)", self.x_query(["xwininfo", "-id", str(wid)], wid))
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
        return "Override Redirect State: yes" in self.x_query(["xwininfo", "-id", str(wid)], wid)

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
        info = self.x_query(["xwininfo", "-id", str(wid)], wid)

        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there. (xdotool's own --sync
        waits in vain when the pointer already is where it is sent.)"""
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.xdotool("getmouselocation").startswith(f"x:{x} y:{y} "), 5, interval=0.02,
                   what="the pointer")
