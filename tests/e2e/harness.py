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
exported menu (statusnotifier.py), not through the pointer.

Where things are: this module holds SessionTestCase and names what the
tests import; the Session is made of one class per room, each in a module of
its own name beside this one:
  session.py         Session: the temporary folders, the process groups, Xvfb
  processes.py       the watchdog, groups that die with the test, wait_until
  buses.py           the session bus, the private system bus and its fake services
  gnomekeyring.py    gnome-keyring: started, stopped, locked, unlocked
  desktops.py        the five desktops and their tray hosts
  wayland.py         what GNOME Shell, KWin and sway show on Wayland
  x11.py             X windows, their states, the pointer and keys
  xembedtray.py      trayer and the icons docked in it
  statusnotifier.py  StatusNotifierItem hosts, the item and its menu
  notifications.py   the Notify calls on the session bus
  accessibility.py   the window and its dialogs on the accessibility bus
  pictures.py        screenshots, panels for the documentation, OCR
  service.py         the fake update service and its request log
  program.py         App, one started copy of the program, and start_app
"""

import sys

# The names the tests import from here.
from accessibility import WAITING_FOR_ADDRESS  # noqa: F401
from gnomekeyring import stale_value  # noqa: F401
from pictures import publish_screenshot  # noqa: F401
from processes import _die_with_parent, _watch, env_path, run_as_nobody, wait_until  # noqa: F401
from program import App  # noqa: F401
from session import Session


# The tray icon counts as shown with the window when it is seen within this
# of it: a check that it does not wait for another tray host (a second), not
# a measure of speed.
ICON_WITH_THE_WINDOW_S = 0.5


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
