#!/usr/bin/python3
"""A desktop's tray watcher and notification server as KDE Plasma's behave,
on the session bus named by DBUS_SESSION_BUS_ADDRESS (a private bus that the
test started).

  fakedesktopservices.py [--watcher kded|panel] [--notifications plasma|plain]

--watcher kded: org.kde.StatusNotifierWatcher in a process that also owns
org.kde.kded5, as KDE's daemon runs it: IsStatusNotifierHostRegistered is true
whenever it runs, with no host at all, and no StatusNotifierHostUnregistered
is sent when a host leaves. --watcher panel: the same watcher alone, as a
panel that is its own host runs it.
--notifications plasma: org.freedesktop.Notifications that, like Plasma's,
refuses a notification with the same application, summary and body as the
last one it made, replacement or not (ExcessNotificationGeneration);
--notifications plain: one that takes every notification.

Prints "ready" once its names are on the bus, then reads commands, one a line,
and answers each with "ok" (or the answer asked for):
  host        a host of its own process owns org.kde.StatusNotifierHost-<pid>
              and registers with the watcher
  hostgone    that host's connection closes (its name leaves the bus)
  expire      every notification shown closes (NotificationClosed, reason 1)
  shown       answers "<count>" and the bodies shown, "|"-separated
  calls       answers "<Notify calls> <refused>"
It ends when its standard input closes.
"""

import argparse
import os
import sys

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""
NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""


def own(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"fakedesktopservices: {name} is taken")


class Services:
    def __init__(self, address, watcher, notifications):
        self.address = address
        self.bus = self.connect()
        self.host = None
        self.items = []
        self.shown = {}
        self.last = None
        self.next_id = 1
        self.refuses = notifications == "plasma"
        self.calls = 0
        self.refused = 0
        if watcher:
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.bus.register_object(WATCHER_PATH, info, self.watcher_call, self.watcher_property, None)
            if watcher == "kded":
                own(self.bus, "org.kde.kded5")
            own(self.bus, WATCHER_NAME)
        if notifications:
            info = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML).interfaces[0]
            self.bus.register_object(NOTIFY_PATH, info, self.notify_call, None, None)
            own(self.bus, NOTIFY_NAME)

    def connect(self):
        return Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def watcher_call(self, bus, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append(args.unpack()[0])
            invocation.return_value(None)
        else:
            invocation.return_value(None)
            bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)

    def watcher_property(self, bus, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", self.items)

    def notify_call(self, bus, sender, path, interface, method, args, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1", "1.2")))
        elif method == "CloseNotification":
            self.close(args.unpack()[0], 3)
            invocation.return_value(None)
        else:
            app, replaces, _, summary, body = args.unpack()[:5]
            self.calls += 1
            if self.refuses and (app, summary, body) == self.last:
                self.refused += 1
                invocation.return_dbus_error(
                    "org.freedesktop.Notifications.Error.ExcessNotificationGeneration",
                    "Created too many similar notifications in quick succession")
                return
            self.last = (app, summary, body)
            ident = replaces if replaces in self.shown else self.next_id
            if ident == self.next_id:
                self.next_id += 1
            self.shown[ident] = body
            invocation.return_value(GLib.Variant("(u)", (ident,)))

    def close(self, ident, reason):
        if self.shown.pop(ident, None) is not None:
            self.bus.emit_signal(None, NOTIFY_PATH, NOTIFY_NAME, "NotificationClosed",
                                 GLib.Variant("(uu)", (ident, reason)))

    def command(self, line):
        if line == "host":
            self.host = self.connect()
            name = f"org.kde.StatusNotifierHost-{os.getpid()}"
            own(self.host, name)
            # What the watcher does when the host registers (the host's call
            # itself would wait on this process's own loop).
            self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)
            self.bus.flush_sync(None)
            return "ok"
        if line == "hostgone":
            self.host.close_sync(None)
            self.host = None
            return "ok"
        if line == "expire":
            for ident in list(self.shown):
                self.close(ident, 1)
            self.bus.flush_sync(None)
            return "ok"
        if line == "shown":
            return f"{len(self.shown)} " + "|".join(self.shown[i] for i in sorted(self.shown))
        if line == "calls":
            return f"{self.calls} {self.refused}"
        return f"unknown command {line}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watcher", choices=("kded", "panel"))
    parser.add_argument("--notifications", choices=("plasma", "plain"))
    options = parser.parse_args()
    services = Services(os.environ["DBUS_SESSION_BUS_ADDRESS"], options.watcher, options.notifications)
    loop = GLib.MainLoop()

    def read(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        print(services.command(line.strip()), flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, read)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
