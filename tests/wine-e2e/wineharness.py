"""End-to-end harness for the Windows program: the real tarnwick.exe from the
portable archive, under Wine, on a private X display.

A WineSession is the Linux e2e Session (tests/e2e/session.py: Xvfb, openbox,
trayer as the XEmbed tray into which Wine docks its tray icons, the fake
service, the process groups ended by PID, the watchdog) without the session
bus, keyring and accessibility bus, which a Windows program does not use, and
with a Wine prefix of its own:

- The prefix is a copy of a template made once per build folder (Wine's first
  prefix creation takes most of a minute): created with `wineboot -i`, the
  Windows version set to 10 (HKCU\\Software\\Wine Version, which Qt 6 needs).
- Its wineserver runs in the foreground in a process group of the session;
  the Windows services and explorer.exe (Wine's desktop and tray), which
  start sessions of their own, end with `wineserver -k` for that prefix, and
  every group the session started is then ended by PID (the watchdog ends the
  wineserver, and with it the prefix's processes, should the test be killed).
- WINEDEBUG=-all; WINEDLLOVERRIDES turns off winedbg (an unhandled exception
  would start it and hang the run) and the .NET and HTML engines' installers.
- The fake service presents a certificate for localhost (Wine matches no IP
  address names in certificates); its CA is added to the prefix's current-user
  Root store by wineprobe.exe, as the certificate import does on Windows.

The program is driven as a person would, through X: xdotool (clicks, keys,
window queries), screenshots with ImageMagick's import, and text read back
from the screen by tesseract (AT-SPI does not see Windows programs). What
shows only for a moment (a balloon) is not looked for on the screen, where a
busy machine makes the test miss it: a watch started before the program
keeps a picture of every balloon while it shows, and the test reads the
pictures, which stay. A message
box's exact text comes from Windows' own Ctrl+C on a message box, which puts
its caption, text and buttons on the clipboard (Wine hands it to X's
CLIPBOARD). The settings file beside the executable and the service's request
log say the rest.

Configuration comes from the environment that ctest sets (tests/wine-e2e/
CMakeLists.txt): TARNWICK_WINDOWS_ZIP (the portable archive), TARNWICK_WINE_PROBE
(wineprobe.exe), TARNWICK_WINE_TEMPLATE (where the template prefix is kept),
TARNWICK_SERVICE_URL, TARNWICK_SYNC_INTERVAL_MS, TARNWICK_PUBLISHER_DOMAIN,
TARNWICK_SOURCE_DIR and TARNWICK_ARTIFACTS_DIR.
"""

import csv
import fcntl
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import App, Session, env_path, publish_screenshot, wait_until  # noqa: E402,F401

WINE_DLL_OVERRIDES = "winedbg.exe=d;mscoree=d;mshtml=d"
# The Windows user the tests run as; another user gets a prefix of its own.
WINDOWS_USER = "tarnwick"
OTHER_WINDOWS_USER = "tarnwick-other"
EXE_NAME = "tarnwick.exe"
CLIPBOARD_SEPARATOR = "---------------------------"
# A Wine program under a loaded machine takes its time to show its window.
START_TIMEOUT = 90
OCR_MARGIN = 30
OCR_SCALE = 3
OCR_PREPARATIONS = ([], ["-threshold", "60%"])


def windows_path(path):
    """The path as the Windows program sees it: Wine maps / to drive Z:."""
    return "Z:" + path.replace("/", "\\")



def unescape_trace(text):
    """A string as Wine's traces write it (backslash escapes; four hex
    digits after a backslash for what is not ASCII), as the program wrote it."""
    plain = {"n": "\n", "r": "\r", "t": "\t"}
    return re.sub(r"\\([0-9a-fA-F]{4}|.)",
                  lambda m: chr(int(m.group(1), 16)) if len(m.group(1)) == 4 else plain.get(m.group(1), m.group(1)),
                  text)


class WineApp(App):
    """One started copy of tarnwick.exe (the process is Wine's loader, which
    becomes the Windows process: its PID is the one X windows carry)."""

    @property
    def exe(self):
        return os.path.join(self.folder, EXE_NAME)

    @property
    def settings_path(self):
        return os.path.join(self.folder, "tarnwick.ini")

    def main_window(self, timeout=START_TIMEOUT):
        """The main window: a top-level window of the process titled with the
        title (Wine names every X window's class after the executable)."""
        s = self.session

        def find():
            docked = {icon[0] for icon in s.tray_icons()}
            for wid in self.windows():
                if wid in docked or s.window_name(wid) != s.app_title:
                    continue
                if s.wm_class(wid)[-1:] == [EXE_NAME] and s.geometry(wid)[2] >= 200:
                    return wid
            return None

        return wait_until(find, timeout, interval=0.3, what=f"window '{s.app_title}'")

    def window_titled(self, title, only_visible=True, timeout=30):
        return super().window_titled(title, only_visible, timeout)

    def read_settings(self):
        with open(self.settings_path, "rb") as f:
            return f.read()


class WineSession(Session):
    def __init__(self, service=True, screen="1280x800x24"):
        super().__init__(tray=True, service=service, screen=screen)
        self.zip = env_path("TARNWICK_WINDOWS_ZIP")
        self.probe = env_path("TARNWICK_WINE_PROBE")
        self.template = env_path("TARNWICK_WINE_TEMPLATE")
        self.interval_ms = int(os.environ.get("TARNWICK_SYNC_INTERVAL_MS", "4000"))
        self.prefixes = {}  # Windows user -> prefix folder
        self.screen_width = int(screen.split("x")[0])
        self._ocr_count = 0
        self._watches = []

    # --- set-up and clean-up -------------------------------------------------

    def _start(self):
        if not os.path.exists(self.zip):
            raise RuntimeError(f"{self.zip} is missing: scripts/windows-build.sh packs it")
        self.root = tempfile.mkdtemp(prefix="tarnwick-wine-")
        harness._watch(f"d {self.root}")
        self.home = self._folder("home")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": WINE_DLL_OVERRIDES,
        }
        self._start_xvfb()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(self._wm_running, 10, what="openbox")
        # A tray of a fixed width: when trayer grew and moved as the icon
        # docked, Wine 8 now and then kept the icon's old place, and then
        # neither drew the icon nor passed it the clicks (in about half the
        # runs). Windows' own notification area does not move under an icon.
        self._start_trayer(width=64)
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        self.prefix(WINDOWS_USER)
        if self.want_service:
            self.start_service(None if self.want_service is True else self.want_service)

    def wine_env(self, user=WINDOWS_USER, prefix=None):
        env = dict(self.env)
        env.update({"WINEPREFIX": prefix or self.prefixes[user], "USER": user, "LOGNAME": user})
        return env

    def prefix(self, user):
        """The Wine prefix of a Windows user, made from the template and with
        its server and services running (Wine's DPAPI keys are the user's)."""
        if user in self.prefixes:
            return self.prefixes[user]
        self._ensure_template()
        folder = os.path.join(self.root, "prefix-" + user)
        subprocess.run(["cp", "-a", self.template, folder], check=True)
        # Wine makes a user's profile folder with the prefix: another user's
        # is the template user's, copied (its settings name no user).
        users = os.path.join(folder, "drive_c", "users")
        if not os.path.exists(os.path.join(users, user)):
            subprocess.run(["cp", "-a", os.path.join(users, WINDOWS_USER), os.path.join(users, user)], check=True)
        self.prefixes[user] = folder
        env = self.wine_env(user)
        self.spawn("wineserver " + user, ["wineserver", "-f", "-p"], env=env, in_session=False)
        # The services and explorer.exe (desktop and tray) start before the
        # program, not as its children, which tests end now and then. What
        # the services give the Event Log, Wine traces on their standard
        # error, by entry type: err, warn and trace (information).
        boot_env = dict(env, WINEDEBUG="-all,err+eventlog,warn+eventlog,trace+eventlog")
        with open(self.event_log_path(user), "ab") as log:
            boot = self.spawn("wine services " + user, ["wine", "wineboot"], env=boot_env, in_session=False,
                              stderr=log)
        boot.wait(timeout=300)
        if os.path.exists(os.path.join(self.root, "certs", "ca.pem")):
            self.trust_ca(user)
        return folder

    def event_log_path(self, user=WINDOWS_USER):
        return os.path.join(self.root, f"eventlog-{user}.txt")

    def event_log(self, user=WINDOWS_USER):
        """What the prefix's services reported with ReportEventW, as Wine
        traces it: (type, text), type "error", "warning" or "information"."""
        types = {"err": "error", "warn": "warning", "trace": "information"}
        try:
            with open(self.event_log_path(user), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        events = []
        for line in lines:
            match = re.match(r'^[0-9a-f]+:(err|warn|trace):eventlog:ReportEventW L"(.*)"$', line)
            if match:
                events.append((types[match.group(1)], unescape_trace(match.group(2))))
        return events

    def _ensure_template(self):
        """Makes the template prefix once per build folder; a lock keeps two
        runs from making it at once."""
        os.makedirs(os.path.dirname(self.template), exist_ok=True)
        with open(self.template + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.isdir(self.template):
                return
            making = self.template + ".new"
            shutil.rmtree(making, ignore_errors=True)
            env = self.wine_env(prefix=making)
            try:
                for argv in (["wine", "wineboot", "-i"],
                             ["wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", "win10", "/f"]):
                    process = self.spawn("wine template", argv, env=env, in_session=False)
                    if process.wait(timeout=600) != 0:
                        raise RuntimeError(f"{' '.join(argv)} failed while making the Wine prefix")
            finally:
                self.end_wineserver(making)
            os.rename(making, self.template)

    def end_wineserver(self, prefix):
        """`wineserver -k` for the prefix: ends every Windows process of it and
        its server (the groups are ended by PID afterwards all the same)."""
        env = dict(self.env, WINEPREFIX=prefix)
        try:
            subprocess.run(["wineserver", "-k"], env=env, timeout=30, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=env, timeout=30, capture_output=True)
        except subprocess.TimeoutExpired:
            pass

    def close(self):
        for stop in self._watches:
            stop.set()
        for app in self._apps:
            app.kill()
        for prefix in self.prefixes.values():
            self.end_wineserver(prefix)
        self.prefixes.clear()
        super().close()

    # --- the fake service ------------------------------------------------------

    def trust_service_ca(self, ca, made_now):
        """The service's CA in the current user's Root store of every prefix
        made so far; a prefix made later trusts it as it is made (prefix)."""
        if made_now:
            for user in list(self.prefixes):
                self.trust_ca(user)

    def trust_ca(self, user):
        ca = os.path.join(self.root, "certs", "ca.pem")
        code = self.run_windows([self.probe, "trust-root", windows_path(ca)], user=user)
        if code != 0:
            raise RuntimeError(f"wineprobe trust-root failed ({code})")

    def service_events(self, event):
        if not os.path.exists(getattr(self, "service_log", "")):
            return []
        with open(self.service_log) as f:
            return [e for e in (json.loads(line) for line in f if line.strip()) if e.get("event") == event]

    # --- Windows programs -------------------------------------------------------

    def run_windows(self, argv, user=WINDOWS_USER, timeout=120):
        """Runs a Windows console program to its end; its exit code."""
        self.prefix(user)
        process = self.spawn("wine " + os.path.basename(argv[0]), ["wine", *argv], env=self.wine_env(user),
                             in_session=False)
        try:
            return process.wait(timeout=timeout)
        finally:
            self.kill_group(process)
            self._groups = [g for g in self._groups if g[1] is not process]

    def restore_request(self, user=WINDOWS_USER):
        """Another Windows program finds the window by its class name and posts
        it the restore request; False when no such window exists."""
        return self.run_windows([self.probe, "restore", self.app_title], user=user) == 0

    def unpack(self, folder_name="Tarnwick Ünïcødé and spaces"):
        """Unpacks the portable archive into a new folder of that name (spaces
        and letters beyond ASCII by default); the folder holding tarnwick.exe."""
        target = tempfile.mkdtemp(prefix="unpacked-", dir=self.root)
        target = os.path.join(target, folder_name)
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(target)
        exes = [os.path.join(d, EXE_NAME) for d, _, files in os.walk(target) if EXE_NAME in files]
        if len(exes) != 1:
            raise RuntimeError(f"the archive holds {len(exes)} copies of {EXE_NAME}")
        return os.path.dirname(exes[0])

    def start_app(self, folder=None, wait=True, user=WINDOWS_USER):
        """Starts tarnwick.exe from folder (a fresh unpacked archive when none);
        with wait, returns once its window is on screen."""
        if folder is None:
            folder = self.unpack()
        self.prefix(user)
        process = subprocess.Popen(["wine", os.path.join(folder, EXE_NAME)], cwd=folder, env=self.wine_env(user),
                                   start_new_session=True, preexec_fn=harness._die_with_parent,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness._watch(f"+ {process.pid}")
        app = WineApp(self, folder, process)
        self._apps.append(app)
        if wait:
            wid = app.main_window()
            wait_until(lambda: self.map_state(wid) == "IsViewable", START_TIMEOUT, what="the window on screen")
        return app

    # --- the tray -----------------------------------------------------------------

    def tray_icon_drawn(self):
        """The docked icon once Wine has drawn it, (window, x, y, w, h): it
        shows colours, not only the tray's grey. Wine passes clicks on to an
        icon only from about then on, as a person would click it."""
        icon = self.tray_icon_docked()
        if icon is None:
            return None
        shot = self.screenshot_region(os.path.join(self.root, "icon.png"), *icon[1:])
        for line in self.run(["convert", shot, "-depth", "8", "txt:-"]).splitlines():
            m = re.search(r"#([0-9A-Fa-f]{6})\b", line)
            if m and not line.startswith("#"):
                r, g, b = (int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4))
                if max(r, g, b) - min(r, g, b) > 60:
                    return icon
        return None

    def click_tray_icon(self, button=1, repeat=1):
        wait_until(self.tray_icon_drawn, 30, interval=0.3, what="the tray icon drawn")
        super().click_tray_icon(button, repeat)

    # --- balloons -----------------------------------------------------------------

    def balloon_window(self):
        """The balloon shown now beside the tray, if one is: a visible window
        of Wine's explorer that is not a docked icon, (wid, x, y, w, h)."""
        docked = {icon[0] for icon in self.tray_icons()}
        for wid in (int(w) for w in self.xdotool("search", "--onlyvisible", "--class", "explorer.exe",
                                                   check=False).split()):
            if wid in docked:
                continue
            x, y, w, h = self.geometry(wid)
            if w > 60 and h > 30:
                return wid, x, y, w, h
        return None

    def picture_balloons(self, interval=0.5):
        """Starts a watch that takes a picture of every balloon while it shows,
        from now until the session ends; returns the list it fills:
        (picture, (x, y) of its corner on the screen), one per picture. A
        picture holds the balloon and the docked icon it points at."""
        pictures = []
        stop = threading.Event()
        self._watches.append(stop)

        def watch():
            while not stop.is_set():
                try:
                    found = self.balloon_window()
                    if found:
                        _, x, y, w, h = found
                        left = max(0, min(x, self.tray_icon_docked()[1]) - 40)
                        path = os.path.join(self.root, f"balloon-{len(pictures) + 1}.png")
                        self.screenshot_region(path, left, 0, self.screen_width - left, y + h + 20)
                        pictures.append((path, (left, 0)))
                except Exception:  # the balloon went while it was looked at
                    pass
                stop.wait(interval)

        threading.Thread(target=watch, daemon=True).start()
        return pictures

    # --- the screen ---------------------------------------------------------------

    def work_area(self):
        """(x, y, width, height) of the desktop's work area (the screen less
        the tray panel's strut)."""
        values = [int(v) for v in re.findall(r"\d+", self.run(["xprop", "-root", "_NET_WORKAREA"]).split("=")[1])]
        return tuple(values[:4])

    def ocr(self, x, y, w, h):
        """The words tesseract reads in a region of the screen, once for each
        way of preparing the picture (no one way reads every text of this
        small, smoothed font): a list of [(text, x, y, w, h), ...] in screen
        coordinates."""
        self._ocr_count += 1
        shot = os.path.join(self.root, f"ocr-{self._ocr_count}.png")
        return self.ocr_picture(self.screenshot_region(shot, x, y, w, h), x, y)

    def ocr_picture(self, shot, x=0, y=0):
        """The words tesseract reads in a picture taken at (x, y) of the
        screen, as ocr() gives them."""
        self._ocr_count += 1
        readings = []
        for i, steps in enumerate(OCR_PREPARATIONS):
            prepared = os.path.join(self.root, f"ocr-{self._ocr_count}-{i}.png")
            # A white margin: tesseract misses text at the picture's edge.
            self.run(["convert", shot, "+repage", "-colorspace", "Gray", "-resize", f"{OCR_SCALE * 100}%", *steps,
                      "-bordercolor", "white", "-border", str(OCR_MARGIN), prepared])
            out = self.run(["tesseract", prepared, "-", "--psm", "11", "tsv"], timeout=60)
            words = []
            for row in csv.DictReader(io.StringIO(out), delimiter="\t", quoting=csv.QUOTE_NONE):
                text = (row.get("text") or "").strip()
                if text and float(row.get("conf") or -1) >= 0:
                    words.append((text, x + (int(row["left"]) - OCR_MARGIN) // OCR_SCALE,
                                  y + (int(row["top"]) - OCR_MARGIN) // OCR_SCALE,
                                  int(row["width"]) // OCR_SCALE, int(row["height"]) // OCR_SCALE))
            readings.append(words)
        return readings

    def window_text(self, wid):
        """The window's words as each reading found them, joined by blanks."""
        return [" ".join(word[0] for word in words) for words in self.ocr(*self.geometry(wid))]

    @staticmethod
    def _phrase_in(words, phrase):
        """The (x, y, w, h) of the shortest run of words whose text holds the
        phrase (punctuation read onto a word stays part of it), or None."""
        wanted = " ".join(phrase.split())
        for span in range(1, len(wanted.split()) + 2):
            for i in range(len(words) - span + 1):
                run = words[i:i + span]
                if wanted in " ".join(w[0] for w in run):
                    left, top = min(w[1] for w in run), min(w[2] for w in run)
                    right = max(w[1] + w[3] for w in run)
                    bottom = max(w[2] + w[4] for w in run)
                    return left, top, right - left, bottom - top
        return None

    def find_words(self, wid, phrase, timeout=60, region=None):
        """Where the phrase shows in the window (or in region, (x, y, w, h) on
        the screen): the (x, y, w, h) of its words on the screen; waited for."""
        def find():
            for words in self.ocr(*(region or self.geometry(wid))):
                found = self._phrase_in(words, phrase)
                if found:
                    return found
            return None

        return wait_until(find, timeout, interval=0.5, what=f"{phrase!r} on screen")

    def shows(self, wid, phrase, region=None):
        """Whether the phrase shows in the window now."""
        return any(self._phrase_in(words, phrase) for words in self.ocr(*(region or self.geometry(wid))))

    def click_words(self, wid, phrase, button=1):
        x, y, w, h = self.find_words(wid, phrase)
        self.move_pointer(x + w // 2, y + h // 2)
        self.xdotool("click", button)

    # --- dialogs --------------------------------------------------------------------

    def activate(self, wid):
        self.xdotool("windowactivate", "--sync", wid, check=False)
        wait_until(lambda: self.active_window() == wid, 10, what="the window active")

    def message_box(self, app, caption, timeout=30):
        """The open message box with this caption: (its X window, its text,
        its buttons), as Windows copies a message box with Ctrl+C."""
        wid = app.window_titled(caption, timeout=timeout)
        self.activate(wid)
        # A marker first, so that an older copy is not taken for this one.
        marker = self.spawn("xclip", ["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                            in_session=False)
        marker.stdin.write(b"(nothing copied)")
        marker.stdin.close()

        def copied():
            # Focus taken meanwhile (a balloon, the main window) is given back.
            if self.active_window() != wid:
                self.activate(wid)
            self.xdotool("key", "ctrl+c")
            text = self.run(["xclip", "-o", "-selection", "clipboard"], check=False).replace("\r\n", "\n")
            parts = [p.strip("\n") for p in text.split(CLIPBOARD_SEPARATOR)]
            parts = [p for p in parts if p]
            return parts if len(parts) >= 3 and parts[0] == caption else None

        parts = wait_until(copied, 15, interval=0.5, what=f"the text of the message box {caption!r}")
        return wid, parts[1], parts[-1].split()

    def answer(self, wid, key="Return"):
        """Presses a key in a dialog (Return: the default button; Escape:
        Cancel) and waits until it has gone."""
        self.activate(wid)
        self.xdotool("key", key)
        wait_until(lambda: self.map_state(wid) != "IsViewable", 15, what="the dialog closed")

    def type_into_dialog(self, app, caption, text):
        """Types text into the input dialog with this caption and presses OK
        (Return)."""
        wid = app.window_titled(caption)
        self.activate(wid)
        self.xdotool("type", "--delay", 40, text)
        self.answer(wid)
        return wid


class WineTestCase(harness.SessionTestCase):
    """The Linux tests' mixin with a WineSession: one Wine prefix for all the
    tests of a file."""

    @classmethod
    def setUpClass(cls):
        cls.session = WineSession(**cls.session_options).__enter__()

    def folder_with_settings(self, text):
        """An unpacked archive with a settings file of this text beside the
        executable."""
        folder = self.session.unpack()
        with open(os.path.join(folder, "tarnwick.ini"), "w", encoding="utf-8") as f:
            f.write(text)
        return folder

    def requests_since(self, earlier):
        return [r["path"] for r in self.session.service_requests()[earlier:]]

    def frame(self, wid):
        """The window with the window manager's frame: (x, y, w, h)."""
        x, y, w, h = self.session.geometry(wid)
        extents = re.findall(r"\d+", self.session.xprop(wid, "_NET_FRAME_EXTENTS").partition("=")[2])
        left, right, top, bottom = (int(e) for e in extents) if len(extents) == 4 else (0, 0, 0, 0)
        return x - left, y - top, w + left + right, h + top + bottom
