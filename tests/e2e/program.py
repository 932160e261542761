"""The program under test: a started copy (App) and how a session starts one."""

import os
import shutil
import signal
import subprocess
import tempfile

from processes import wait_until, _die_with_parent, _watch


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


class Program:
    """How the Session starts a copy of the program."""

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
