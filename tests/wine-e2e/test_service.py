#!/usr/bin/python3
"""tarnwick-service.exe from the portable archive under Wine's service
manager: installed, started with net.exe, driven through its named pipe by
its own front end (a key added from standard input, the updates switched on,
the status read), the cycle reaching the fake service, the desktop program naming the running
service on its Information tab, then stopped and removed, leaving no service
behind. The settings file under ProgramData holds the key protected, never in
clear; the Event Log (as Wine traces ReportEventW) has errors as errors and
changes of state as information, never a key.

Before that, another program makes the service's pipe first, as anyone may
while the service does not run: the front end sends it nothing, and the
service does not start beside it.

Wine runs every program with an administrator's token, so a caller without
the right to change cannot be made here (docs/HACKING.md says so); the
pipe's refusals of what is malformed are the protocol's, tested as a table
in the unit tests."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wineharness import WineTestCase, wait_until, windows_path  # noqa: E402

ADDRESS = "198.51.100.44"
KEY = "home-service-key-1234"
SERVICE = "tarnwick-service"
CYCLE_TIMEOUT = 90


class ServiceTest(WineTestCase, unittest.TestCase):
    session_options = {"service": {"/addr": {"body": ADDRESS + "\n"}}}

    def wine(self, argv, stdin=b"", timeout=120):
        """A Windows console program run to its end: (exit code, its output
        and its errors). They go to a file, not a pipe: the explorer.exe that
        Wine starts for the program's desktop inherits them, and stays while
        another program (the squatter below) keeps the desktop."""
        s = self.session
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(["wine", *argv], env=s.wine_env(), input=stdin, stdout=output, stderr=output,
                                  timeout=timeout, start_new_session=True)
            output.seek(0)
            return done.returncode, output.read().decode(errors="replace")

    def cli(self, *arguments, stdin=b""):
        return self.wine([self.exe, *arguments], stdin=stdin)

    def installed(self):
        code, _ = self.wine(["reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE])
        return code == 0

    def stopped(self):
        code, out = self.wine(["sc", "query", SERVICE])
        return code == 0 and "STOPPED" in out

    def settings_text(self):
        prefix = self.session.prefixes["tarnwick"]
        path = os.path.join(prefix, "drive_c", "ProgramData", "Tarnwick", "tarnwick-service.ini")
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_installed_started_driven_through_the_pipe_stopped_and_removed(self):
        s = self.session
        s.prefix("tarnwick")
        folder = s.unpack()
        self.exe = os.path.join(folder, SERVICE + ".exe")
        self.assertTrue(os.path.exists(self.exe), "tarnwick-service.exe is not beside tarnwick.exe")

        s.set_answers({"/addr": {"body": ADDRESS + "\n"}, "/sync/" + KEY: {"body": "good " + ADDRESS + "\n"}})
        code, out = self.cli("install")
        self.assertEqual(code, 0, out)
        self.assertTrue(self.installed())
        # Asked while it does not run, the front end says so and how to look.
        code, out = self.cli("status")
        self.assertNotEqual(code, 0)
        self.assertIn("sc query tarnwick-service", out)
        try:
            # Another program holds the pipe's name.
            received = os.path.join(s.root, "squatter-received")
            squatter = s.spawn("wine squatter", ["wine", s.probe, "squat-pipe", SERVICE, windows_path(received)],
                               env=s.wine_env(), in_session=False)
            try:
                wait_until(lambda: os.path.exists(received), 60, what="the other program's pipe")
                code, out = self.cli("keys", "add", "home", stdin=(KEY + "\n").encode())
                self.assertNotEqual(code, 0)
                self.assertIn("is not the running service tarnwick-service", out)
                self.assertIn("nothing was sent", out)
                self.wine(["net", "start", SERVICE])
                wait_until(self.stopped, 60, what="the service ending beside the other program's pipe")
                code, out = self.wine(["sc", "query", SERVICE])
                self.assertIn("1066", out, "the service did not end with its own error")
                wait_until(lambda: any(kind == "error" and "exists already" in text
                                       for kind, text in s.event_log()), 30,
                           what="the refusal in the Event Log")
            finally:
                s.kill_group(squatter)
            with open(received, "rb") as f:
                self.assertEqual(f.read(), b"", "the front end sent something to another program's pipe")

            code, out = self.wine(["net", "start", SERVICE])
            self.assertEqual(code, 0, out)

            code, out = self.cli("keys", "add", "home", stdin=(KEY + "\n").encode())
            self.assertEqual(code, 0, out)
            self.assertIn("Saved API Key correctly", out)
            self.assertNotIn(KEY, out)
            code, out = self.cli("on")
            self.assertEqual((code, out.strip()), (0, "Updates are on"))
            earlier = len(s.service_requests())
            code, out = self.cli("update")
            self.assertEqual(code, 0, out)
            wait_until(lambda: "/sync/" + KEY in self.requests_since(earlier), CYCLE_TIMEOUT,
                       what="the service's cycle reaching the fake service")

            code, out = self.cli("keys", "list")
            self.assertEqual((code, out.split()), (0, ["home"]))
            try:
                wait_until(lambda: ADDRESS in self.cli("status")[1], 30, what="the address in the status")
            except TimeoutError:
                self.fail("the status shows no address: " + self.cli("status")[1])
            code, out = self.cli("status")
            self.assertEqual(code, 0, out)
            self.assertIn("Updates: on", out)
            self.assertIn("API keys: 1", out)
            self.assertIn("  home: ", out)
            self.assertNotIn(KEY, out)

            # The desktop program names the running service in one line.
            app = s.start_app(folder)
            s.find_words(app.main_window(), "A system service also updates this machine", timeout=60)
            app.kill()

            # The key is in the settings file, protected for the service.
            settings = self.settings_text()
            self.assertRegex(settings, r"(?m)^home=twdp1:")
            self.assertNotIn(KEY, settings)

            code, out = self.cli("keys", "delete", "nobody")
            self.assertNotEqual(code, 0)
            self.assertIn("There is no API key named nobody", out)
        finally:
            self.wine(["net", "stop", SERVICE])
            code, out = self.cli("uninstall")
        self.assertEqual(code, 0, out)
        self.assertFalse(self.installed(), "the service is still registered after uninstall")

        # Errors as errors, changes of state as information, never a key.
        events = s.event_log()
        for expected in (("information", "The API key home was added"), ("information", "Current IP: " + ADDRESS),
                         ("information", "Stopped")):
            self.assertIn(expected, events)
        started = [text for kind, text in events if kind == "information" and text.startswith("Started: ")]
        self.assertTrue(started, events)
        self.assertIn("settings in C:\\ProgramData\\Tarnwick\\", started[0])
        self.assertNotIn(("information", "Current IP: "), events)
        self.assertFalse([text for _, text in events if KEY in text])


if __name__ == "__main__":
    unittest.main()
