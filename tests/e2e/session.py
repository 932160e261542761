"""The Session: a private desktop in temporary folders, made of the rooms
above (see harness.py), and every process group it started ended when it
closes."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from accessibility import Accessibility
from buses import Buses
from desktops import Desktops, USER_FOR_WAYLAND
from gnomekeyring import Keyring
from notifications import Notifications
from pictures import Pictures
from processes import env_path, wait_until, _die_with_parent, _watch
from program import Program
from service import FakeService
from statusnotifier import StatusNotifier
from wayland import Wayland
from x11 import X11
from xembedtray import XEmbedTray


APP_TITLE_DOMAIN = "tarnwick.test"
_live_sessions = []


def _end_on_signal(signum, frame):
    for session in list(_live_sessions):
        session.close()
    os._exit(128 + signum)


class Session(Buses, Keyring, Desktops, Wayland, X11, XEmbedTray, StatusNotifier, Notifications, Accessibility,
              Pictures, FakeService, Program):
    """A private desktop for one test file; each room of it is a class of
    its own module, named in harness.py."""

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

    def run(self, argv, check=True, timeout=20):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout
