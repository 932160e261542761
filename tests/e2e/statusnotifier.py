"""StatusNotifierItem hosts (xfce4-panel, waybar, Plasma, GNOME Shell's
extension): the watcher, the item, and its exported menu, driven through
their own D-Bus methods as the host drives them."""

import re

from processes import wait_until


SNI_WATCHER = "org.kde.StatusNotifierWatcher"


class StatusNotifier:
    """The Session's StatusNotifier host, item and menu."""

    def sni_host_names(self):
        """The StatusNotifier hosts' own names on the session bus."""
        names = self.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        return re.findall(r"'(org\.kde\.StatusNotifierHost-[^']*)'", names)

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

    def sni_live_items(self):
        """The listed items whose service is still on the bus: a watcher
        drops the item of a program that ended only when it notices."""
        return [item for item in self.sni_items() if self._bus_has_name(item[0])]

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
