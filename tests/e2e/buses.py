"""The session bus (dbus-run-session), the private system bus with the fake
NetworkManager and logind (tests/support/fakesystemservices.py), and the
questions the tests put to the session bus."""

import os
import re
import subprocess
import sys

from processes import wait_until


SESSION_BUS_CONFIG = "/usr/share/dbus-1/session.conf"
SESSION_SERVICES = "/usr/share/dbus-1/services"


# The Wayland session's bus runs as its unprivileged user; the test (root)
# reads the tray's and the notifications' traffic on it too.
BUS_CONFIG_LETTING_ROOT_IN = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
"""


def _own_bus_connection(address):
    """A connection of the test's own to the session bus at address, apart
    from the one pyatspi uses: (Gio, GLib, the connection)."""
    from gi.repository import Gio, GLib  # noqa: imported late, as pyatspi

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio, GLib, Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class Buses:
    """The Session's buses: the session bus, the private system bus and the questions put to them."""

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

    def gdbus(self, dest, path, method, *args, check=True):
        """Calls a method on the session bus; gdbus's text of the answer."""
        return self.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--",
                         *[str(a) for a in args]], check=check)
