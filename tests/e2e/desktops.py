"""The five desktops and their tray hosts: openbox with trayer, xfce4-panel,
sway with waybar, KDE Plasma (X11 and Wayland) and GNOME Shell (X11 and
Wayland, with or without its AppIndicator extension); see harness.py."""

import os
import shutil
import subprocess
import time

from processes import wait_until
from statusnotifier import SNI_WATCHER
from wayland import GnomeShellView, KWinView


USER_FOR_WAYLAND = "nobody"
GNOME_APPINDICATOR = "ubuntu-appindicators@ubuntu.com"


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


SWAY_CONFIG = """xwayland disable
output HEADLESS-1 resolution 1280x800
"""


WAYBAR_CONFIG = """{
  "layer": "top", "position": "top", "height": 30,
  "modules-left": ["sway/workspaces"], "modules-right": ["tray"],
  "tray": {"icon-size": 22, "spacing": 6}
}
"""


class Desktops:
    """The Session's desktop: its window manager, panel and tray host."""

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
