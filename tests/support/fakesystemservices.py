#!/usr/bin/python3
"""Fake NetworkManager and systemd-logind on the system bus named by
DBUS_SYSTEM_BUS_ADDRESS (a private bus that the test started).

  fakesystemservices.py [--network-manager STATE,CONNECTIVITY] [--logind]

NetworkManager: org.freedesktop.NetworkManager at /org/freedesktop/NetworkManager
with the properties State, Connectivity and PrimaryConnection, and, as the
real one does, StateChanged and org.freedesktop.DBus.Properties.PropertiesChanged
when they change. logind: org.freedesktop.login1 at /org/freedesktop/login1,
which sends PrepareForSleep.

Prints "ready" once its names are on the bus, then reads commands, one a line,
and answers each with "ok" once its signals are sent:
  network STATE CONNECTIVITY   NetworkManager's new state (NMState, NMConnectivityState)
  primary                      a new primary connection in the same state (a VPN going up)
  sleep true|false             PrepareForSleep(true) before sleep, (false) on resume
It ends when its standard input closes.
"""

import argparse
import os
import sys

from gi.repository import Gio, GLib

NM_NAME = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
NM_XML = """<node><interface name="org.freedesktop.NetworkManager">
  <property name="State" type="u" access="read"/>
  <property name="Connectivity" type="u" access="read"/>
  <property name="PrimaryConnection" type="o" access="read"/>
  <signal name="StateChanged"><arg name="state" type="u"/></signal>
</interface></node>"""
LOGIN_NAME = "org.freedesktop.login1"
LOGIN_PATH = "/org/freedesktop/login1"
LOGIN_XML = """<node><interface name="org.freedesktop.login1.Manager">
  <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
</interface></node>"""
CONNECTED_LOCAL = 50


class NetworkManager:
    def __init__(self, bus, state, connectivity):
        self.bus = bus
        self.state = state
        self.connectivity = connectivity
        self.connections = 0
        self.primary = self._primary_for(state)
        info = Gio.DBusNodeInfo.new_for_xml(NM_XML).interfaces[0]
        bus.register_object(NM_PATH, info, None, self._get_property, None)

    def _primary_for(self, state):
        """As NetworkManager: "/" without a connection, and a new active
        connection each time one comes up."""
        if state < CONNECTED_LOCAL:
            return "/"
        if getattr(self, "primary", "/") == "/":
            self.connections += 1
        return f"/org/freedesktop/NetworkManager/ActiveConnection/{self.connections}"

    def _get_property(self, bus, sender, path, interface, name):
        return {
            "State": GLib.Variant("u", self.state),
            "Connectivity": GLib.Variant("u", self.connectivity),
            "PrimaryConnection": GLib.Variant("o", self.primary),
        }[name]

    def switch_primary(self):
        self.connections += 1
        self.primary = f"/org/freedesktop/NetworkManager/ActiveConnection/{self.connections}"
        self._properties_changed({"PrimaryConnection": GLib.Variant("o", self.primary)})

    def _properties_changed(self, changed):
        self.bus.emit_signal(None, NM_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                             GLib.Variant("(sa{sv}as)", (NM_NAME, changed, [])))

    def change(self, state, connectivity):
        changed = {}
        if connectivity != self.connectivity:
            self.connectivity = connectivity
            changed["Connectivity"] = GLib.Variant("u", connectivity)
        primary = self._primary_for(state)
        if primary != self.primary:
            self.primary = primary
            changed["PrimaryConnection"] = GLib.Variant("o", primary)
        if state != self.state:
            self.state = state
            changed["State"] = GLib.Variant("u", state)
            self.bus.emit_signal(None, NM_PATH, NM_NAME, "StateChanged", GLib.Variant("(u)", (state,)))
        if changed:
            self._properties_changed(changed)


class Login:
    def __init__(self, bus):
        self.bus = bus
        info = Gio.DBusNodeInfo.new_for_xml(LOGIN_XML).interfaces[0]
        bus.register_object(LOGIN_PATH, info, None, None, None)

    def prepare_for_sleep(self, start):
        self.bus.emit_signal(None, LOGIN_PATH, "org.freedesktop.login1.Manager", "PrepareForSleep",
                             GLib.Variant("(b)", (start,)))


def own(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
                          None)
    if reply.unpack()[0] != 1:
        raise SystemExit(f"cannot own {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--network-manager", metavar="STATE,CONNECTIVITY")
    parser.add_argument("--logind", action="store_true")
    args = parser.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    manager = None
    if args.network_manager:
        state, connectivity = (int(v) for v in args.network_manager.split(","))
        manager = NetworkManager(bus, state, connectivity)
        own(bus, NM_NAME)
    login = None
    if args.logind:
        login = Login(bus)
        own(bus, LOGIN_NAME)

    loop = GLib.MainLoop()
    pending = b""

    def command(line):
        verb, *rest = line.split()
        if verb == "network":
            manager.change(int(rest[0]), int(rest[1]))
        elif verb == "primary":
            manager.switch_primary()
        elif verb == "sleep":
            login.prepare_for_sleep(rest[0] == "true")
        bus.flush_sync(None)
        print("ok", flush=True)

    def readable(fd, condition):
        nonlocal pending
        data = os.read(fd, 4096)
        if not data:
            loop.quit()
            return False
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if line.strip():
                command(line.decode())
        return True

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, sys.stdin.fileno(), GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          readable)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
