"""The desktop's notifications: the Notify calls the program makes, recorded
from the session bus, and what the notification server says it can show."""

import os
import re
import time


class Notifications:
    """The Session's record of the desktop notifications the program sends."""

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
