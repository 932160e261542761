"""End-to-end harness: the real tarnwick executable on a private desktop.

A Session starts, in temporary folders that stand in for the user's home and
runtime folder: Xvfb (a free display found with -displayfd), a session bus
(dbus-run-session), gnome-keyring (unlocked), the accessibility bus, openbox
and, unless asked not to, trayer as the tray host. The fake update service is
started too when a test asks for it. Every process runs in its own process
group, and the Session kills every group it started when it ends, also when a
test fails.

The program is driven as a person would: through the accessibility bus
(pyatspi: texts, buttons, dialogs) and through X (xdotool: clicks, window
queries; ImageMagick import: screenshots).

The system bus is private too: with system_bus=True the Session starts one
(dbus-daemon with a test policy) on which a test can start the fake
NetworkManager and logind of tests/support/fakesystemservices.py; without it
DBUS_SYSTEM_BUS_ADDRESS names a socket where nothing listens, so the program
never hears the machine's own system services.

pyatspi binds to one accessibility bus per process, so a test file uses one
Session (setUpClass / tearDownClass) and starts a fresh copy of the program
in a fresh folder for each test.

Configuration comes from the environment that ctest sets:
  TARNWICK_EXE              the built executable
  TARNWICK_SERVICE_URL      the service address the executable was built with
  TARNWICK_EXTRA_CA_FILE    where the service's CA certificate must be written
  TARNWICK_SOURCE_DIR       the source tree (for tests/support and docs/)
  TARNWICK_ARTIFACTS_DIR    where failing tests leave screenshots (optional)

Desktops (Session(desktop=...)): "openbox" (the default: openbox and trayer,
an XEmbed tray), "xfce" (X11, openbox with xfce4-panel, whose systray plugin
hosts StatusNotifierItems and XEmbed icons, and xfce4-notifyd), "sway"
(Wayland: headless sway with waybar's tray; sway refuses to run as root, so
as root this whole session runs as the unprivileged user nobody, and its
session bus lets root in for the test's own calls) and "plasma" (X11: kwin_x11,
kded5 with KDE's StatusNotifier watcher, xembedsniproxy, and plasmashell as
the tray host and notification server; run as nobody too, as a desktop is not
run as root; kactivitymanagerd and kglobalaccel come by bus activation) and
"gnome" (X11: gnome-shell --x11 is window manager, tray host through its
AppIndicator extension, enabled with gsettings before it starts, and
notification server; as nobody, with the private system bus it needs). With
wayland=True "gnome" is GNOME Shell as a headless Wayland compositor
(gnome-shell --wayland --headless --virtual-monitor 1280x800 --sm-disable),
whose tray is its AppIndicator extension turned on and off, and "plasma" is
kwin_wayland (a copy of the binary without its file capability, run as
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 kwin_wayland --virtual --xwayland
--width 1280 --height 800 --socket wayland-tarnwick --no-lockscreen) with
kded5 and plasmashell; the program then runs as a Wayland client, and the
window is seen through GNOME Shell's Introspect interface or a KWin script
(shell_window), the screen through the compositor's screenshot interface
(grab_region). On the StatusNotifier
desktops the tray is driven through the item's own D-Bus methods and its
exported menu (sni_* below), not through the pointer.
"""

import base64
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

KEYRING_PASSWORD = "tarnwick-e2e"
USER_FOR_WAYLAND = "nobody"
SNI_WATCHER = "org.kde.StatusNotifierWatcher"
GNOME_APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
APP_TITLE_DOMAIN = "tarnwick.test"
# The address label until the start's address request has its outcome.
WAITING_FOR_ADDRESS = "Current IP: plase wait to start service..."
# The tray icon counts as shown with the window when it is seen within this
# of it: a check that it does not wait for another tray host (a second), not
# a measure of speed.
ICON_WITH_THE_WINDOW_S = 0.5
SESSION_BUS_CONFIG = "/usr/share/dbus-1/session.conf"
SESSION_SERVICES = "/usr/share/dbus-1/services"


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in each child before exec: should the test process be killed
    outright, the kernel ends the child too."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


# A watchdog process outlives the test process by design: it holds the
# process groups and folders the sessions made, and when the test process
# dies without cleaning up (SIGKILL), its end of the pipe closes and the
# watchdog kills the groups (grandchildren such as the bus daemons included)
# and removes the folders.
_WATCHDOG = r"""
import os, shutil, signal, sys
groups, folders = set(), set()
for line in sys.stdin:
    verb, _, arg = line.rstrip("\n").partition(" ")
    {"+": groups.add, "-": groups.discard, "d": folders.add, "u": folders.discard}[verb](
        int(arg) if verb in "+-" else arg)
for pgid in groups:
    try:
        os.killpg(pgid, signal.SIGKILL)
    except OSError:
        pass
for folder in folders:
    shutil.rmtree(folder, ignore_errors=True)
"""
_watchdog = None


def _watch(line):
    global _watchdog
    if _watchdog is None:
        _watchdog = subprocess.Popen([sys.executable, "-c", _WATCHDOG], stdin=subprocess.PIPE, text=True,
                                     start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _watchdog.stdin.write(line + "\n")
    _watchdog.stdin.flush()


_live_sessions = []

# The Wayland session's bus runs as its unprivileged user; the test (root)
# reads the tray's and the notifications' traffic on it too.
BUS_CONFIG_LETTING_ROOT_IN = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
"""

# One panel at the top: the systray plugin first, then the task list.
XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
    <property name="plugin-2" type="string" value="tasklist"/>
  </property>
</channel>
"""

# Run as the session's user: finds the dialog of program PID that shows TEXT
# on the accessibility bus and presses BUTTON; fails after TIMEOUT seconds.
ANSWER_DIALOG = r"""
import sys, time
import pyatspi
pid, text, button, timeout = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])

def nodes(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i), depth + 1)

deadline = time.monotonic() + timeout
while True:
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
            if app is None or app.get_process_id() != pid:
                continue
            for dialog in nodes(app):
                if dialog.getRoleName() not in ("alert", "dialog"):
                    continue
                if not any(n.getRoleName() == "label" and n.name == text for n in nodes(dialog)):
                    continue
                for b in nodes(dialog):
                    if b.getRoleName() == "push button" and b.name == button:
                        b.queryAction().doAction(0)
                        sys.exit(0)
    except Exception:
        pass
    if time.monotonic() > deadline:
        sys.exit(f"no dialog saying {text!r} with a button {button!r}")
    time.sleep(0.2)
"""

SWAY_CONFIG = """xwayland disable
output HEADLESS-1 resolution 1280x800
"""

WAYBAR_CONFIG = """{
  "layer": "top", "position": "top", "height": 30,
  "modules-left": ["sway/workspaces"], "modules-right": ["tray"],
  "tray": {"icon-size": 22, "spacing": 6}
}
"""


def _end_on_signal(signum, frame):
    for session in list(_live_sessions):
        session.close()
    os._exit(128 + signum)


def env_path(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        raise RuntimeError(f"{name} is not set (run the test through ctest)")
    return value


def wait_until(predicate, timeout=10.0, interval=0.1, what="condition"):
    """Polls predicate until it returns something truthy; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the thing looked for may be half made
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stale_value():
    """A protected value whose master key no keyring holds: a random id and
    a sealed box of the right shape."""
    sealed = base64.urlsafe_b64encode(os.urandom(24 + 16 + 16)).decode().rstrip("=")
    return f"tw1:{os.urandom(8).hex()}:{sealed}"


def run_as_nobody(script, env):
    """Runs script again as the unprivileged user nobody, with env (less the
    artifacts folder, which nobody may not write); returns its exit code."""
    env = dict(env)
    env.pop("TARNWICK_ARTIFACTS_DIR", None)
    return subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, script],
        env=env, cwd="/",
    ).returncode


def publish_screenshot(shot, name):
    """Keeps a screenshot that the documentation shows: in the artifacts
    folder always, and in docs/ under name when TARNWICK_UPDATE_SCREENSHOTS=1."""
    artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR")
    if artifacts:
        os.makedirs(artifacts, exist_ok=True)
        shutil.copyfile(shot, os.path.join(artifacts, name))
    if os.environ.get("TARNWICK_UPDATE_SCREENSHOTS") == "1":
        source = env_path("TARNWICK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        shutil.copyfile(shot, os.path.join(source, "docs", name))


def _own_bus_connection(address):
    """A connection of the test's own to the session bus at address, apart
    from the one pyatspi uses: (Gio, GLib, the connection)."""
    from gi.repository import Gio, GLib  # noqa: imported late, as pyatspi

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio, GLib, Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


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


class App:
    """One started copy of the program."""

    def __init__(self, session, folder, process):
        self.session = session
        self.folder = folder
        self.process = process

    @property
    def pid(self):
        return self.process.pid

    @property
    def settings_path(self):
        return os.path.join(self.folder, "tarnwick.ini")

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def kill(self, sig=signal.SIGKILL):
        if self.running():
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
        if sig == signal.SIGKILL or not self.running():
            _watch(f"- {self.process.pid}")

    # Windows of this process, found through _NET_WM_PID.
    def windows(self, only_visible=False):
        args = ["search"]
        if only_visible:
            args.append("--onlyvisible")
        args += ["--pid", str(self.pid)]
        out = self.session.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def main_window(self, timeout=20):
        """The main window: the top-level window whose WM_CLASS class and
        title are the program's title (the tray icon's window carries them
        too, but sits inside the tray host)."""
        session = self.session
        title = session.app_title

        def find():
            docked = {icon[0] for icon in session.tray_icons()}
            for wid in self.windows():
                if wid in docked or session.window_name(wid) != title:
                    continue
                wm_class = session.wm_class(wid)
                if len(wm_class) == 2 and wm_class[1] == title and session.geometry(wid)[2] >= 200:
                    return wid
            return None

        return wait_until(find, timeout, what=f"window '{title}'")

    def popup_menu_or_none(self):
        """The program's open pop-up menu window, if one is open (menus are not
        on the accessibility bus: Qt leaves pop-ups out of the application's
        children)."""
        session = self.session
        docked = {icon[0] for icon in session.tray_icons()}
        for wid in self.windows(only_visible=True):
            if wid not in docked and session.override_redirect(wid):
                return wid
        return None

    def popup_menu(self, timeout=10):
        """The program's open pop-up menu window, waited for."""
        return wait_until(self.popup_menu_or_none, timeout, what="the pop-up menu")

    def choose_close_from_tray_menu(self, screenshot=None):
        """Opens the tray icon's menu and chooses its close item; screenshot:
        a path for a picture of the menu beside the tray."""
        s = self.session
        s.click_tray_icon(button=3)
        menu = self.popup_menu()
        x, y, w, h = s.geometry(menu)
        if screenshot:
            s.screenshot_region(screenshot, max(0, x - 220), 0, w + 240, y + h + 20)
        # The menu holds "Show/Hide Tarnwick", "Update now" and, last,
        # "Close " + the title: the middle of its lowest third is the close item.
        s.move_pointer(x + w // 2, y + (5 * h) // 6)
        s.xdotool("click", 1)

    def window_titled(self, title, only_visible=False, timeout=5):
        """The X window of one of the program's dialogs, by its title."""
        session = self.session
        return wait_until(lambda: next((w for w in self.windows(only_visible)
                                        if session.window_name(w) == title), None),
                          timeout, what=f"the window '{title}'")

    def dialog(self, text, timeout=10):
        """The open message dialog that shows text: (dialog, its buttons by name)."""
        session = self.session
        acc = self.accessible()

        def find():
            for role in ("alert", "dialog"):
                for dialog in session.find_all(acc, role=role, showing=True):
                    if session.find_all(dialog, role="label", name=text):
                        return dialog
            return None

        dialog = wait_until(find, timeout, what=f"a dialog saying {text!r}")
        buttons = {b.name: b for b in session.find_all(dialog, role="push button")}
        return dialog, buttons

    def accessible(self, timeout=20):
        """The program's application object on the accessibility bus."""
        pyatspi = self.session.pyatspi

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is None:
                    continue
                try:
                    if child.get_process_id() == self.pid:
                        return child
                except Exception:
                    continue
            return None

        return wait_until(find, timeout, what="the program on the accessibility bus")


class Session:
    def __init__(self, tray=True, service=False, screen="1280x800x24", desktop="openbox", system_bus=False,
                 keyring_on_demand=True, gnome_tray=True, wayland=False):
        """tray: start the desktop's tray host; service: start the fake
        service (True, or its answers as a dict); screen: the screen's size;
        desktop: "openbox", "xfce", "sway", "plasma" or "gnome" (see the
        module's text);
        system_bus: start a private system bus; keyring_on_demand: False
        for a session bus that cannot start the keyring when a program asks
        for it, so that a stopped keyring stays away until the test starts
        it again; gnome_tray: False for GNOME Shell without its AppIndicator
        extension, a desktop with no tray; wayland: GNOME Shell or KDE
        Plasma as a Wayland compositor (sway always is one)."""
        self.desktop = desktop
        self.wayland = wayland or desktop == "sway"
        self.gnome_tray = gnome_tray
        self.keyring_on_demand = keyring_on_demand
        self.user = USER_FOR_WAYLAND if desktop in ("sway", "plasma", "gnome") and os.getuid() == 0 else None
        self.want_tray = tray
        # GNOME Shell ends without a system bus.
        self.want_system_bus = system_bus or desktop == "gnome"
        self.want_service = service
        self.screen = screen
        self.exe = env_path("TARNWICK_EXE")
        self.service_url = env_path("TARNWICK_SERVICE_URL", "https://127.0.0.1:47443")
        self.ca_file = env_path("TARNWICK_EXTRA_CA_FILE", "")
        self.source_dir = env_path(
            "TARNWICK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
        )
        domain = os.environ.get("TARNWICK_PUBLISHER_DOMAIN", APP_TITLE_DOMAIN)
        self.app_title = "Tarnwick by " + domain
        # The desktop-file id: the domain reversed, then the program's name.
        self.app_id = ".".join(reversed(domain.split("."))) + ".Tarnwick"
        self._groups = []  # (name, Popen) of every process group started
        self._apps = []
        self._pyatspi = None
        self.service = None
        self.system_services = None

    # --- set-up and clean-up -------------------------------------------------

    def __enter__(self):
        # ctest ends a test that runs too long with SIGTERM: clean up first.
        _live_sessions.append(self)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, _end_on_signal)
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def spawn(self, name, argv, env=None, in_session=True, **kwargs):
        """Starts a helper process (in the session's environment, in its own
        process group) that the session ends when it closes; in_session: as
        the session's user (False for the test's own helpers, as the service)."""
        process = subprocess.Popen(
            self.as_user(argv) if in_session else argv,
            env=env if env is not None else self.env,
            start_new_session=True,
            preexec_fn=_die_with_parent,
            stdout=kwargs.pop("stdout", subprocess.DEVNULL),
            stderr=kwargs.pop("stderr", subprocess.DEVNULL),
            **kwargs,
        )
        self._groups.append((name, process))
        _watch(f"+ {process.pid}")
        return process

    def as_user(self, argv):
        """argv run as the session's user (the test's own, or nobody for the
        Wayland session started as root)."""
        if self.user is None:
            return list(argv)
        return ["setpriv", f"--reuid={self.user}", "--regid=nogroup", "--clear-groups", *argv]

    def give_to_user(self, path):
        """Hands a folder the test made to the session's user."""
        if self.user is None:
            return
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                shutil.chown(name, self.user, "nogroup")

    def _start(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        _watch(f"d {self.root}")
        if self.user is not None:
            os.chmod(self.root, 0o755)
        self.home = self._folder("home")
        self.runtime = self._folder("runtime")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CURRENT_DESKTOP": {"openbox": "openbox", "xfce": "XFCE", "sway": "sway", "plasma": "KDE",
                                    "gnome": "GNOME"}[self.desktop],
            "LANG": "C.UTF-8",
        }
        if self.desktop == "plasma":
            # kded loads its StatusNotifier watcher only in a full KDE session.
            self.env.update({"KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5"})
        if self.desktop == "plasma" and self.wayland:
            # Named before the bus starts, so that the services it starts on
            # demand (kactivitymanagerd, kglobalaccel) find the compositor.
            self.env.update({"WAYLAND_DISPLAY": "wayland-tarnwick", "QT_QPA_PLATFORM": "wayland",
                             "XDG_SESSION_TYPE": "wayland"})
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.no_system_bus
        for folder in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[folder], exist_ok=True)
        if self.desktop == "xfce":
            self._write_xfce_panel_config()
        if self.desktop == "sway":
            self._write_sway_config()
        self.give_to_user(self.root)
        if self.desktop == "sway":
            self._start_dbus()
            self._start_sway()
        elif self.wayland:
            self._start_dbus()
        else:
            self._start_xvfb()
            self._start_dbus()
        if self.want_system_bus:
            self._start_system_bus()
        self._start_keyring()
        self._start_accessibility()
        if self.desktop == "plasma" and self.wayland:
            self._start_kde_wayland()
        elif self.desktop == "plasma":
            self._start_kde()
        elif self.desktop == "gnome":
            self._configure_gnome()
            if self.wayland:
                self._start_gnome_wayland()
        elif self.desktop != "sway":
            self.spawn("openbox", ["openbox", "--sm-disable"])
            wait_until(self._wm_running, 10, what="openbox")
        if self.desktop in ("xfce", "sway"):
            self.spawn("xfce4-notifyd", ["/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"])
            wait_until(lambda: self._bus_has_name("org.freedesktop.Notifications"), 10,
                       what="the notification server")
        if self.want_tray:
            self.start_tray()
        if self.want_service:
            self.start_service(None if self.want_service is True else self.want_service)
        # The test process itself talks to the same buses and display.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK"):
            if key in self.env:
                os.environ[key] = self.env[key]

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=0o700)
        return path

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.spawn(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,),
        )
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_dbus(self):
        # dbus-run-session keeps the bus for as long as its child lives; the
        # child reports the address and then waits to be killed with the group.
        address_file = os.path.join(self.root, "bus-address")
        config = []
        if self.user is not None:
            config_file = os.path.join(self.root, "session-bus.conf")
            with open(config_file, "w") as f:
                f.write(BUS_CONFIG_LETTING_ROOT_IN)
            os.chmod(config_file, 0o644)
            config = [f"--config-file={config_file}"]
        elif not self.keyring_on_demand:
            config = [f"--config-file={self._bus_config_without_keyring()}"]
        self.spawn(
            "dbus",
            ["dbus-run-session", *config, "--", "/bin/sh", "-c",
             'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep infinity', address_file],
        )
        self.env["DBUS_SESSION_BUS_ADDRESS"] = wait_until(
            lambda: self._read(address_file).strip(), 10, what="the session bus"
        )

    def _bus_config_without_keyring(self):
        """The standard session bus, whose services come from a folder of
        the session's own that holds every installed one but the keyring's."""
        services = self._folder("bus-services")
        for name in sorted(os.listdir(SESSION_SERVICES)):
            path = os.path.join(SESSION_SERVICES, name)
            if "gnome-keyring-daemon" not in self._read(path):
                os.symlink(path, os.path.join(services, name))
        config = self._read(SESSION_BUS_CONFIG).replace(
            "<standard_session_servicedirs />", f"<servicedir>{services}</servicedir>")
        if "<servicedir>" not in config:
            raise RuntimeError(f"{SESSION_BUS_CONFIG} names no standard service folders to replace")
        config_file = os.path.join(self.root, "session-bus.conf")
        with open(config_file, "w") as f:
            f.write(config)
        return config_file

    @staticmethod
    def _read(path):
        with open(path) as f:
            return f.read()

    @property
    def no_system_bus(self):
        """A system bus address where nothing listens."""
        return "unix:path=" + os.path.join(self.root, "no-system-bus")

    def _start_system_bus(self):
        socket = os.path.join(self.root, "system_bus_socket")
        config = os.path.join(self.source_dir, "tests", "support", "systembus.conf")
        bus = self.spawn(
            "system bus",
            ["dbus-daemon", "--config-file", config, "--address", "unix:path=" + socket, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True,
        )
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not address:
            raise RuntimeError("the private system bus did not start")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address

    def start_system_services(self, network=None, logind=False):
        """Starts the fake NetworkManager (network: its (State, Connectivity))
        and logind on the private system bus; stops ones started before."""
        self.stop_system_services()
        argv = [sys.executable, os.path.join(self.source_dir, "tests", "support", "fakesystemservices.py")]
        if network is not None:
            argv += ["--network-manager", f"{network[0]},{network[1]}"]
        if logind:
            argv.append("--logind")
        self.system_services = self.spawn("system services", argv, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=None, text=True)
        if self.system_services.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake system services did not start")

    def _tell_system_services(self, line):
        self.system_services.stdin.write(line + "\n")
        self.system_services.stdin.flush()
        if self.system_services.stdout.readline().strip() != "ok":
            raise RuntimeError(f"the fake system services did not do {line!r}")

    def set_network(self, state, connectivity):
        """The fake NetworkManager's new State and Connectivity, announced as
        NetworkManager announces them."""
        self._tell_system_services(f"network {state} {connectivity}")

    def prepare_for_sleep(self, going_to_sleep):
        """logind's PrepareForSleep: true before sleep, false on resume."""
        self._tell_system_services(f"sleep {'true' if going_to_sleep else 'false'}")

    def stop_system_services(self):
        if self.system_services is not None:
            self.kill_group(self.system_services)
            self.system_services.stdin.close()
            self.system_services.stdout.close()
            self.system_services = None

    def _start_keyring(self):
        keyring = self.spawn(
            "gnome-keyring",
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE,
        )
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        self.keyring = keyring
        wait_until(lambda: self._bus_has_name("org.freedesktop.secrets"), 10, what="the keyring")

    @property
    def keyring_folder(self):
        """Where the keyring keeps its files: move it away while the keyring
        is stopped, and the next start begins with a fresh keyring."""
        return os.path.join(self.env["XDG_DATA_HOME"], "keyrings")

    def stop_keyring(self):
        self.kill_group(self.keyring)
        wait_until(lambda: not self._bus_has_name("org.freedesktop.secrets"), 10, what="the keyring gone")

    def start_keyring(self):
        """Starts the keyring again, unlocked, from the files in keyring_folder
        (a fresh one when there are none)."""
        self._start_keyring()

    def keyring_locked(self):
        """Whether the keyring's default collection is locked; asking starts
        the keyring on demand, locked, when none runs (see unlock_keyring)."""
        answer = self.gdbus("org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                            "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked",
                            check=False)
        return "true" in answer

    def keyring_prompt(self):
        """The keyring's unlock prompt on screen (its window), or None."""
        found = self.xdotool("search", "--onlyvisible", "--class", "gcr-prompter", check=False).split()
        return int(found[0]) if found else None

    def unlock_keyring(self):
        """Unlocks the keyring as a login does: a keyring started with the
        password replaces the locked one started on demand."""
        keyring = self.spawn(
            "gnome-keyring",
            ["gnome-keyring-daemon", "--replace", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE,
        )
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        self.keyring = keyring
        # Asked while the name passes from one keyring to the other, the bus
        # would start a third one, locked: only the bus is asked until the
        # new keyring holds the name.
        wait_until(lambda: self._bus_name_pid("org.freedesktop.secrets") == keyring.pid, 20,
                   what="the new keyring on the bus")
        if self.keyring_locked():
            raise RuntimeError("the keyring started with the password is locked")

    def _start_accessibility(self):
        self.spawn("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until(lambda: self._bus_has_name("org.a11y.Bus"), 10, what="the accessibility bus")

    def _bus_query(self, method, name):
        """dbus-send's text of the session bus's answer to method(name)."""
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             f"org.freedesktop.DBus.{method}", f"string:{name}"],
            env=self.env, capture_output=True, text=True, timeout=5,
        ).stdout

    def _bus_name_pid(self, name):
        """The process that owns name on the session bus, or None."""
        match = re.search(r"uint32 (\d+)", self._bus_query("GetConnectionUnixProcessID", name))
        return int(match.group(1)) if match else None

    def _bus_has_name(self, name):
        return "boolean true" in self._bus_query("NameHasOwner", name)

    def _wm_running(self):
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])

    def start_tray(self):
        """Starts the desktop's tray host and waits until it is ready."""
        if self.desktop == "xfce":
            self.trayer = self.spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"])
            wait_until(self.sni_host_ready, 20, what="xfce4-panel's StatusNotifier host")
            return
        if self.desktop == "plasma":
            # kded's watcher says a host is there whenever it runs: the host's
            # own name tells.
            self.trayer = self.spawn("plasmashell", ["plasmashell", "--no-respawn"])
            wait_until(self.sni_host_names, 40, what="plasmashell's StatusNotifier host")
            wait_until(lambda: self._bus_has_name("org.freedesktop.Notifications"), 20,
                       what="plasmashell's notification server")
            return
        if self.desktop == "gnome" and self.wayland:
            # The shell is the display: the host is its extension, turned on.
            self._gnome_extensions(True)
            wait_until(self.sni_host_ready, 30, what="GNOME Shell's AppIndicator watcher")
            self.trayer = None
            return
        if self.desktop == "gnome":
            # The shell is the window manager, the tray host (its AppIndicator
            # extension's watcher) and the notification server at once.
            self.trayer = self.spawn("gnome-shell", ["gnome-shell", "--x11", "--replace", "--sm-disable"])
            if self.gnome_tray:
                wait_until(self.sni_host_ready, 60, what="GNOME Shell's AppIndicator watcher")
            wait_until(lambda: self._bus_has_name("org.freedesktop.Notifications"), 20,
                       what="GNOME Shell's notification server")
            # The overview it opens at start is closed.
            time.sleep(2)
            self.xdotool("key", "Escape")
            return
        if self.desktop == "sway":
            self.trayer = self.spawn("waybar", ["waybar", "--config", os.path.join(self.root, "waybar.json")])
            wait_until(self.sni_host_ready, 20, what="waybar's StatusNotifier host")
            return
        self._start_trayer()

    def stop_tray(self):
        """Ends the tray host started by start_tray."""
        if self.desktop == "gnome" and self.wayland:
            self._gnome_extensions(False)
            wait_until(lambda: not self._bus_has_name(SNI_WATCHER), 10, what="the tray host gone")
            return
        self.kill_group(self.trayer)
        if self.desktop == "plasma":
            wait_until(lambda: not self.sni_host_names(), 10, what="plasmashell's host gone")
        elif self.desktop in ("xfce", "sway", "gnome"):
            wait_until(lambda: not self._bus_has_name(SNI_WATCHER), 10, what="the tray host gone")
        else:
            wait_until(lambda: self.tray_owner() is None, 10, what="the tray host gone")

    def _start_kde(self):
        """KDE's window manager and daemon (with the StatusNotifier watcher),
        and the proxy that shows XEmbed icons as StatusNotifierItems."""
        self.spawn("kwin_x11", ["kwin_x11", "--replace"])
        wait_until(self._wm_running, 20, what="kwin_x11")
        self.spawn("kded5", ["kded5"])
        wait_until(lambda: self._bus_has_name(SNI_WATCHER), 20, what="kded's StatusNotifier watcher")
        self.spawn("xembedsniproxy", ["xembedsniproxy"])

    def _start_kde_wayland(self):
        """kwin_wayland as a virtual (headless) compositor with Xwayland, and
        kded with the StatusNotifier watcher. kwin_wayland carries a file
        capability (to raise its own limits) that a container may refuse
        to run: a copy of the binary carries none. Its screenshot interface
        answers the test (as spectacle, which is not installed), and what
        its scripts print goes to its log, where kwin_windows() reads it."""
        kwin = os.path.join(self.root, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        self.kwin_log = os.path.join(self.root, "kwin.log")
        log = open(self.kwin_log, "w")
        self.give_to_user(self.kwin_log)
        env = dict(self.env, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", QT_LOGGING_RULES="kwin_scripting.debug=true")
        self.spawn("kwin_wayland", [kwin, "--virtual", "--xwayland", "--width", "1280", "--height", "800",
                                    "--socket", self.env["WAYLAND_DISPLAY"], "--no-lockscreen"],
                   env=env, stderr=log)
        log.close()
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.env["WAYLAND_DISPLAY"])), 30,
                   what="kwin_wayland's socket")
        wait_until(lambda: self._bus_has_name("org.kde.KWin"), 30, what="kwin_wayland on the bus")
        self.kwin = KWinView(self.env["DBUS_SESSION_BUS_ADDRESS"], self.kwin_log)
        self.spawn("kded5", ["kded5"])
        wait_until(lambda: self._bus_has_name(SNI_WATCHER), 30, what="kded's StatusNotifier watcher")

    def _configure_gnome(self):
        """The AppIndicator extension enabled before the shell starts."""
        # On Wayland the shell is the display and starts first: the tray
        # comes and goes with the extension (see start_tray).
        self._gnome_extensions(self.gnome_tray and not self.wayland)
        self.gsettings("disable-user-extensions", "false")

    def gsettings(self, key, value):
        subprocess.run(self.as_user(["gsettings", "set", "org.gnome.shell", key, value]), env=self.env,
                       check=True, timeout=20, capture_output=True)

    def _gnome_extensions(self, appindicator):
        self.gsettings("enabled-extensions", f"['{GNOME_APPINDICATOR}']" if appindicator else "[]")

    def _start_gnome_wayland(self):
        """GNOME Shell as a headless Wayland compositor with one virtual
        monitor; the overview it opens at start is closed through its own
        property."""
        self.gnome_shell = self.spawn("gnome-shell", ["gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                                                      "1280x800", "--sm-disable"])
        self.env["WAYLAND_DISPLAY"] = wait_until(self._wayland_socket, 30, what="GNOME Shell's Wayland socket")
        wait_until(lambda: self._bus_has_name("org.gnome.Shell.Introspect"), 30, what="GNOME Shell on the bus")
        wait_until(lambda: self._bus_has_name("org.freedesktop.Notifications"), 20,
                   what="GNOME Shell's notification server")
        self.shell = GnomeShellView(self.env["DBUS_SESSION_BUS_ADDRESS"])

        # The shell opens its overview once it has started; closed before
        # that, it opens again.
        try:
            wait_until(self.shell.overview_active, 15, what="the overview opened at start")
        except TimeoutError:
            pass

        def overview_closed():
            self.shell.set_overview(False)
            return not self.shell.overview_active()

        wait_until(overview_closed, 20, interval=0.5, what="the overview closed")

    def _wayland_socket(self):
        names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        return names[0] if names else None

    def sni_host_names(self):
        """The StatusNotifier hosts' own names on the session bus."""
        names = self.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        return re.findall(r"'(org\.kde\.StatusNotifierHost-[^']*)'", names)

    def _write_xfce_panel_config(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(XFCE_PANEL_CONFIG)

    def _write_sway_config(self):
        with open(os.path.join(self.root, "sway.conf"), "w") as f:
            f.write(SWAY_CONFIG)
        with open(os.path.join(self.root, "waybar.json"), "w") as f:
            f.write(WAYBAR_CONFIG)

    def _start_sway(self):
        os.chmod(self.runtime, 0o700)
        env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        self.spawn("sway", ["sway", "--config", os.path.join(self.root, "sway.conf")], env=env)

        def sockets():
            names = os.listdir(self.runtime)
            wayland = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            sway = [n for n in names if n.startswith("sway-ipc.")]
            return (wayland[0], sway[0]) if wayland and sway else None

        wayland, sway = wait_until(sockets, 20, what="sway's sockets")
        self.env["WAYLAND_DISPLAY"] = wayland
        self.env["SWAYSOCK"] = os.path.join(self.runtime, sway)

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

    def start_service(self, script=None):
        """Starts the fake update service (tests/support) on the port of the
        built-in service address, with fresh certificates whose CA is written
        where the executable was built to look for it. script: the answers
        (a dict, see fakeservice.py); change them later with set_answers()."""
        support = os.path.join(self.source_dir, "tests", "support")
        port = urllib.parse.urlsplit(self.service_url).port or 443
        certs = os.path.join(self.root, "certs")
        # A service started again keeps its certificates: a running program
        # trusts the CA it read at its start.
        if not os.path.exists(os.path.join(certs, "ca.pem")):
            self.run(["/bin/sh", os.path.join(support, "makecerts.sh"), certs], timeout=60)
        if self.ca_file:
            os.makedirs(os.path.dirname(self.ca_file), exist_ok=True)
            shutil.copyfile(os.path.join(certs, "ca.pem"), self.ca_file)
        self.service_script = os.path.join(self.root, "service-script.json")
        self.service_log = os.path.join(self.root, "service-log.jsonl")
        self.set_answers(script if script is not None else {"/addr": {"body": "203.0.113.7"}})
        self.service = self.spawn(
            "service",
            [sys.executable, os.path.join(support, "fakeservice.py"), "--certs", certs, "--port", str(port),
             "--script", self.service_script, "--log", self.service_log],
            stdout=subprocess.PIPE, in_session=False,
        )
        line = self.service.stdout.readline()
        if not line:
            raise RuntimeError(f"the fake service did not start on port {port}")
        return json.loads(line)

    def stop_service(self):
        """Stops the fake service: nothing listens on its port any more
        (start_service brings it back)."""
        if self.service is not None:
            self.kill_group(self.service)
            self.service.stdout.close()
            self.service = None

    def set_answers(self, script):
        """Replaces the fake service's answers (it reads them on every request)."""
        temp = self.service_script + ".new"
        with open(temp, "w") as f:
            json.dump(script, f)
        os.replace(temp, self.service_script)

    def service_requests(self):
        """The requests the fake service has answered so far."""
        if not os.path.exists(getattr(self, "service_log", "")):
            return []
        with open(self.service_log) as f:
            events = [json.loads(line) for line in f if line.strip()]
        return [e for e in events if e.get("event") == "request"]

    def close(self):
        if self in _live_sessions:
            _live_sessions.remove(self)
        for app in self._apps:
            app.kill()
        for name, process in reversed(self._groups):
            self.kill_group(process)
        self._groups.clear()
        if getattr(self, "root", None):
            shutil.rmtree(self.root, ignore_errors=True)
            _watch(f"u {self.root}")

    @staticmethod
    def kill_group(process):
        """Ends a process started with spawn() and its whole group."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            try:
                process.wait(timeout=3)
                # The leader is gone; members of its group may linger.
                time.sleep(0.05)
            except subprocess.TimeoutExpired:
                continue
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if process.poll() is None:
            process.wait(timeout=5)
        _watch(f"- {process.pid}")

    # --- the program ---------------------------------------------------------

    def start_app(self, folder=None, env=None, wait=True, stderr=subprocess.DEVNULL):
        """Copies the executable into a fresh folder (its settings file then
        sits beside it) and starts it. With wait, returns once its window is
        on screen. A variable given as None in env is unset."""
        if folder is None:
            folder = tempfile.mkdtemp(prefix="app-", dir=self.root)
        target = os.path.join(folder, "tarnwick")
        if not os.path.exists(target):
            shutil.copy2(self.exe, target)
        self.give_to_user(folder)
        app_env = dict(self.env)
        platform = "wayland" if self.wayland else "xcb"
        app_env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": platform})
        if env:
            app_env.update(env)
        app_env = {k: v for k, v in app_env.items() if v is not None}
        process = subprocess.Popen(self.as_user([target]), cwd=folder, env=app_env, start_new_session=True,
                                   preexec_fn=_die_with_parent, stdout=subprocess.DEVNULL, stderr=stderr)
        _watch(f"+ {process.pid}")
        app = App(self, folder, process)
        self._apps.append(app)
        if wait and self.desktop == "sway":
            wait_until(lambda: self.app_title in self.sway_windows(app.pid), 20, what="the window on screen")
        elif wait and self.wayland:
            wait_until(lambda: self.shell_window(app.pid), 20, what="the window on screen")
        elif wait:
            wid = app.main_window()
            wait_until(lambda: self.map_state(wid) == "IsViewable", 20, what="the window on screen")
        return app

    # --- X queries and input ----------------------------------------------------

    def run(self, argv, check=True, timeout=20):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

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

    # --- the tray -------------------------------------------------------------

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
        tree = self.run(["xwininfo", "-id", str(panel), "-tree"], check=False)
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

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there. (xdotool's own --sync
        waits in vain when the pointer already is where it is sent.)"""
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.xdotool("getmouselocation").startswith(f"x:{x} y:{y} "), 5, interval=0.02,
                   what="the pointer")

    def click_tray_icon(self, button=1, repeat=1):
        wid, x, y, w, h = wait_until(self.tray_icon_docked, 10, what="the docked tray icon")
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    # --- StatusNotifier hosts (xfce and sway desktops) ---------------------------

    def gdbus(self, dest, path, method, *args, check=True):
        """Calls a method on the session bus; gdbus's text of the answer."""
        return self.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--",
                         *[str(a) for a in args]], check=check)

    def sni_watcher_property(self, name):
        return self.gdbus(SNI_WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                          SNI_WATCHER, name, check=False)

    def sni_host_ready(self):
        return "true" in self.sni_watcher_property("IsStatusNotifierHostRegistered")

    def sni_items(self):
        """The items the watcher lists: (service, object path) each."""
        items = []
        for entry in re.findall(r"'([^']+)'", self.sni_watcher_property("RegisteredStatusNotifierItems")):
            # "service/path", or "service@/path" (GNOME's extension).
            service, slash, path = entry.partition("/")
            items.append((service.rstrip("@"), "/" + path if slash else "/StatusNotifierItem"))
        return items

    def sni_item(self, timeout=10):
        return wait_until(lambda: (self.sni_items() or [None])[0], timeout, what="the StatusNotifierItem")

    def sni_activate(self, item, times=1):
        """The host's "activate" request (a click on the icon), times in a row
        as fast as a double-click sends them."""
        for _ in range(times):
            self.gdbus(item[0], item[1], "org.kde.StatusNotifierItem.Activate", 0, 0)

    def sni_property(self, item, name):
        return self.gdbus(item[0], item[1], "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                          name, check=False)

    def sni_menu_items(self, item):
        """The exported menu's items: {label: id}."""
        menu = re.search(r"objectpath '([^']+)'", self.sni_property(item, "Menu")).group(1)
        layout = self.gdbus(item[0], menu, "com.canonical.dbusmenu.GetLayout", 0, -1, "[]")
        return {label.replace("_", ""): (menu, int(ident))
                for ident, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}

    def sni_choose(self, item, label):
        """Chooses a menu item as the host does when it is clicked."""
        menu, ident = self.sni_menu_items(item)[label]
        self.gdbus(item[0], menu, "com.canonical.dbusmenu.Event", ident, "clicked", "<int32 0>", "uint32 0")

    def monitor_notifications(self):
        """Starts recording the Notify calls on the session bus; notifications()
        reads them."""
        self.notify_log = os.path.join(self.root, "notify.log")
        log = open(self.notify_log, "w")
        self.spawn("dbus-monitor", ["dbus-monitor", "--session",
                                    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                   stdout=log)
        log.close()
        time.sleep(0.5)

    def notifications(self):
        """The Notify calls recorded: dict(app, replaces, summary, body, image,
        hints) each, the texts as the call carried them."""
        with open(self.notify_log) as f:
            text = f.read()
        calls = []
        for block in text.split("method call")[1:]:
            if "member=Notify" not in block:
                continue
            strings = re.findall(r'^\s{3}string "(.*)"$', block, re.M)
            replaces = re.search(r'^\s{3}uint32 (\d+)$', block, re.M)
            image = re.search(r'string "image-data"\s+variant\s+struct \{\s+int32 (\d+)\s+int32 (\d+)', block)
            # GNOME's notification service hands each call on to the shell,
            # adding the sender's pid: that one is not the program's.
            if 'string "sender-pid"' in block:
                continue
            calls.append({"app": strings[0], "replaces": int(replaces.group(1)), "summary": strings[2],
                          "body": strings[3],
                          "image": (int(image.group(1)), int(image.group(2))) if image else None,
                          "hints": re.findall(r'dict entry\(\s+string "([^"]+)"', block)})
        return calls

    def notification_server_reads_markup(self):
        return "body-markup" in self.gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications.GetCapabilities")

    def open_dialogs(self, app):
        """The program's dialogs on screen, as the accessibility bus shows them."""
        acc = app.accessible()
        return [d for role in ("alert", "dialog") for d in self.find_all(acc, role=role, showing=True)]

    def dialog_starting(self, app, start, timeout=15):
        """The open dialog whose message starts with start: (dialog, message, its OK button)."""
        def find():
            for dialog in self.open_dialogs(app):
                for label in self.find_all(dialog, role="label"):
                    if label.name.startswith(start):
                        return dialog, label.name
            return None

        dialog, message = wait_until(find, timeout, what=f"a dialog saying {start!r}…")
        return dialog, message, self.find(dialog, "push button", "OK")

    def answer_dialog(self, pid, text, button, timeout=10):
        """Presses a button of the program's open dialog that shows text, from
        a helper process of the session's user (the accessibility bus takes
        only its own user)."""
        self.run(self.as_user([sys.executable, "-c", ANSWER_DIALOG, str(pid), text, button, str(timeout)]),
                 timeout=timeout + 20)

    # --- sway ------------------------------------------------------------------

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

    # --- accessibility ---------------------------------------------------------

    @property
    def pyatspi(self):
        if self._pyatspi is None:
            import pyatspi  # noqa: imported late: it binds to the session's buses

            self._pyatspi = pyatspi
        return self._pyatspi

    def address_labels(self, app):
        """lbCurrentIP as a screen reader finds it: in the window, not in a
        balloon, which carries the title as a label of its own and the
        address it announces as another."""
        acc = app.accessible()
        labels = []
        for i in range(acc.childCount):
            found = self.find_all(acc.getChildAtIndex(i), role="label")
            if all(label.name != self.app_title for label in found):
                labels += [label for label in found if label.name.startswith("Current IP:")]
        return labels

    def wait_for_start_address(self, app, timeout=15):
        """Waits for the outcome of the start's address request: the window
        comes before the network, its address label waiting meanwhile."""
        def answered():
            texts = [label.name for label in self.address_labels(app)]
            return texts and WAITING_FOR_ADDRESS not in texts

        wait_until(answered, timeout, what="the start's address request")

    def find_all(self, root, role=None, name=None, showing=None):
        """Accessibles under root with the given role name ('push button',
        'page tab', 'dialog' …) and name."""
        found = []

        def visit(node, depth):
            if node is None or depth > 40:
                return
            try:
                matches = (role is None or node.getRoleName() == role) and (name is None or node.name == name)
                if matches and showing is not None:
                    matches = node.getState().contains(self.pyatspi.STATE_SHOWING) == showing
                if matches:
                    found.append(node)
                for i in range(node.childCount):
                    visit(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return

        visit(root, 0)
        return found

    def find(self, root, role=None, name=None, timeout=10, showing=None):
        return wait_until(lambda: (self.find_all(root, role, name, showing) or [None])[0], timeout,
                          what=f"accessible {role!r} {name!r}")

    def press(self, accessible):
        """Presses a button (or chooses a menu item) through its action."""
        action = accessible.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click", "activate", "Activate", "Toggle", "toggle"):
                action.doAction(i)
                return
        action.doAction(0)

    def click_accessible(self, accessible, button=1):
        """Clicks the middle of an accessible on screen with the real mouse."""
        x, y, w, h = self.extents(accessible)
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", button)

    def extents(self, accessible):
        ext = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return ext.x, ext.y, ext.width, ext.height

    def is_checked(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_CHECKED)

    def is_showing(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_SHOWING)

    def is_selected(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_SELECTED)

    def text_of(self, accessible):
        try:
            text = accessible.queryText()
            return text.getText(0, text.characterCount)
        except NotImplementedError:
            return accessible.name

    # --- pictures -------------------------------------------------------------

    def screenshot(self, path, wid=None, frame=False):
        """Saves the screen, or one window, as PNG."""
        args = ["import", "-display", self.env["DISPLAY"], "-window", str(wid) if wid else "root"]
        if frame:
            args.insert(1, "-frame")
        self.run([*args, path])
        return path

    def panel_screenshot(self, name, x, y, w, h):
        """A picture of a panel's region for the documentation (see
        publish_screenshot), once the icon is drawn there: a shell draws a
        moment after its host is on the bus. The panels are grey; the icon
        is the region's colour."""
        path = os.path.join(self.root, name)

        def drawn():
            self.grab_region(path, x, y, w, h)
            saturation = self.run(["convert", path, "-colorspace", "HSL", "-channel", "G", "-separate",
                                   "-format", "%[fx:maxima]", "info:"])
            return float(saturation) > 0.4

        wait_until(drawn, 20, interval=1, what="the panel drawn")
        time.sleep(1)
        self.grab_region(path, x, y, w, h)
        publish_screenshot(path, name)

    def grab_region(self, path, x, y, w, h):
        """A region of the screen: through X, or from GNOME Shell on Wayland."""
        if self.desktop == "gnome" and self.wayland:
            return self.shell.screenshot_area(path, x, y, w, h)
        if self.desktop == "plasma" and self.wayland:
            return self.kwin.screenshot_area(path, x, y, w, h)
        return self.screenshot_region(path, x, y, w, h)

    def read_text(self, path, x, y, w, h):
        """The words in a region of a screenshot (tesseract), light text on a
        dark panel made dark on light and enlarged first."""
        big = path + ".ocr.png"
        self.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-resize", "300%", "-negate", big])
        return self.run(["tesseract", big, "-"], timeout=60)

    def screenshot_region(self, path, x, y, w, h):
        self.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", path])
        return path

    def save_failure_screenshot(self, test_id):
        folder = os.environ.get("TARNWICK_ARTIFACTS_DIR")
        if not folder:
            return None
        os.makedirs(folder, exist_ok=True)
        try:
            path = os.path.join(folder, re.sub(r"[^\w.-]", "_", test_id) + ".png")
            if self.wayland and self.desktop != "sway":
                # Taken by the compositor, which may not write the folder.
                shutil.copyfile(self.grab_region(os.path.join(self.root, "failure.png"), 0, 0, 1280, 800), path)
                return path
            return self.screenshot(path)
        except Exception:
            return None


    def choose_update_now(self, app):
        """Opens the tray icon's menu and chooses "Update now", its middle item."""
        self.click_tray_icon(button=3)
        x, y, w, h = self.geometry(app.popup_menu())
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", 1)
        self.move_pointer(10, 790)

    def mark_colour(self, path, x, y, w, h):
        """The colour of the status mark in a region of the screen: "green",
        "red", "amber" or "grey", whichever has the most pixels (a selected
        row's blue is none of them); None when there is none."""
        self.screenshot_region(path, x, y, w, h)
        counts = {"green": 0, "red": 0, "amber": 0, "grey": 0}
        for line in self.run(["convert", path, "-depth", "8", "txt:-"]).splitlines():
            m = re.search(r"#([0-9A-Fa-f]{6})\b", line)
            if not m or line.startswith("#"):
                continue
            r, g, b = (int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4))
            if g > 100 and r < 90 and b < 90:
                counts["green"] += 1
            elif r > 160 and g < 80 and b < 80:
                counts["red"] += 1
            elif r > 200 and 100 < g < 180 and b < 60:
                counts["amber"] += 1
            elif 118 < r < 138 and abs(r - g) < 6 and abs(r - b) < 6:
                counts["grey"] += 1
        colour, count = max(counts.items(), key=lambda item: item[1])
        return colour if count >= 6 else None

class SessionTestCase:
    """Mixin for unittest.TestCase: one Session per class, a screenshot of
    the screen when a test fails, and every copy of the program a test
    started killed when it ends."""

    session_options = {}

    @classmethod
    def setUpClass(cls):
        cls.session = Session(**cls.session_options).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.addCleanup(self._end_apps)

    def assert_icon_with_the_window(self, app):
        """The program that is starting, on a desktop whose tray host was
        there before it, shows its tray icon with its window."""
        window_at, icon_at = self.session.window_and_icon_times(app)
        self.assertIsNotNone(window_at, "the window on screen")
        self.assertIsNotNone(icon_at, "the tray icon shown")
        print(f"the tray icon {icon_at - window_at:+.2f} s after the window", file=sys.stderr)
        self.assertLess(icon_at - window_at, ICON_WITH_THE_WINDOW_S, "the tray icon with the window")

    def _failed(self):
        """Whether this test has failed so far. (Python 3.11 records a test's
        errors in the result and leaves its outcome's success flag set.)"""
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return False
        if not getattr(outcome, "success", True):
            return True
        result = getattr(outcome, "result", None)
        failed = getattr(result, "errors", []) + getattr(result, "failures", [])
        return any(getattr(test, "test_case", test) is self for test, _ in failed)

    def _end_apps(self):
        if self._failed():
            self.session.save_failure_screenshot(self.id())
        for app in list(self.session._apps):
            app.kill()
        self.session._apps.clear()
