#!/usr/bin/python3
"""tarnwick-service end to end: the real program started as systemd starts it
(an unprivileged user of its own, STATE_DIRECTORY, RUNTIME_DIRECTORY and
CREDENTIALS_DIRECTORY set, the sealing key a credential made by
systemd-creds), driven through its command-line front end as root, a member
of its group and another user, against the fake TLS service."""

import grp
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

EXE = os.environ["TARNWICK_SERVICE_EXE"]
SOCKET = os.environ["TARNWICK_SERVICE_SOCKET"]
GROUP = os.environ["TARNWICK_SERVICE_GROUP"]
SERVICE_URL = os.environ["TARNWICK_SERVICE_URL"]
CA_FILE = os.environ["TARNWICK_EXTRA_CA_FILE"]
INTERVAL_S = int(os.environ["TARNWICK_SYNC_INTERVAL_MS"]) / 1000
SUPPORT = os.path.join(os.environ["TARNWICK_SOURCE_DIR"], "tests", "support")

# The service's own user, as DynamicUser= gives one: no name, no home.
SERVICE_UID = 61873
OTHER_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tarnwick-service-")
        os.chmod(cls.root, 0o755)
        cls.processes = []
        # The group whose members may change the service, as the install makes it.
        cls.made_group = False
        try:
            grp.getgrnam(GROUP)
        except KeyError:
            subprocess.run(["groupadd", "--system", GROUP], check=True)
            cls.made_group = True
        cls.start_fake_service()

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if cls.made_group:
            subprocess.run(["groupdel", GROUP], check=False)
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def start_fake_service(cls):
        certs = os.path.join(cls.root, "certs")
        subprocess.run(["/bin/sh", os.path.join(SUPPORT, "makecerts.sh"), certs], check=True, timeout=60)
        os.makedirs(os.path.dirname(CA_FILE), exist_ok=True)
        shutil.copyfile(os.path.join(certs, "ca.pem"), CA_FILE)
        os.chmod(CA_FILE, 0o644)
        cls.script = os.path.join(cls.root, "script.json")
        cls.log = os.path.join(cls.root, "requests.jsonl")
        cls.set_answers({"/addr": {"body": "203.0.113.7\n"}, "/sync/*": {"body": ""}})
        port = urllib.parse.urlsplit(SERVICE_URL).port
        fake = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "fakeservice.py"), "--certs", certs, "--port", str(port),
             "--script", cls.script, "--log", cls.log],
            stdout=subprocess.PIPE, text=True)
        cls.processes.append(fake)
        if not fake.stdout.readline():
            raise RuntimeError("the fake service did not start")

    @classmethod
    def set_answers(cls, script):
        with open(cls.script + ".new", "w") as f:
            json.dump(script, f)
        os.replace(cls.script + ".new", cls.script)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [e for e in map(json.loads, filter(str.strip, f)) if e.get("event") == "request"]

    def sync_count(self, key):
        return sum(1 for r in self.requests() if r["path"] == "/sync/" + key)

    # The service, as systemd starts it

    def setUp(self):
        self.case = tempfile.mkdtemp(dir=self.root)
        os.chmod(self.case, 0o755)
        self.state = os.path.join(self.case, "state")
        self.runtime = os.path.dirname(SOCKET)
        self.credentials = os.path.join(self.case, "credentials")
        os.makedirs(self.state, mode=0o700)
        os.chown(self.state, SERVICE_UID, SERVICE_UID)
        if os.path.exists(self.runtime):
            shutil.rmtree(self.runtime)
        os.makedirs(self.runtime, mode=0o755)
        os.chmod(self.runtime, 0o755)
        os.chown(self.runtime, SERVICE_UID, SERVICE_UID)
        self.service = None
        self.stderr_path = os.path.join(self.case, "stderr")

    def tearDown(self):
        self.stop()

    def make_credential(self):
        """The sealing key as the install makes it (systemd-creds encrypt,
        bound to this machine's credential secret), opened as systemd does
        at the unit's start into a folder only the service's user may read."""
        encrypted = os.path.join(self.case, "sealing-key.cred")
        if not os.path.exists(encrypted):
            key = os.urandom(32)
            subprocess.run(["systemd-creds", "encrypt", "--with-key=host", "--name=sealing-key", "-", encrypted],
                           input=key, check=True, capture_output=True)
        os.makedirs(self.credentials, exist_ok=True)
        target = os.path.join(self.credentials, "sealing-key")
        if os.path.exists(target):
            os.chmod(target, 0o600)
        subprocess.run(["systemd-creds", "decrypt", "--name=sealing-key", encrypted, target],
                       check=True, capture_output=True)
        os.chown(target, SERVICE_UID, SERVICE_UID)
        os.chmod(target, 0o400)
        os.chown(self.credentials, SERVICE_UID, SERVICE_UID)
        os.chmod(self.credentials, 0o500)
        return encrypted

    def start(self, credentials=True, expect_running=True):
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "STATE_DIRECTORY": self.state,
               "RUNTIME_DIRECTORY": self.runtime}
        if credentials:
            env["CREDENTIALS_DIRECTORY"] = self.credentials
        starts = self.stderr().count("Started:") if os.path.exists(self.stderr_path) else 0
        self.stderr_file = open(self.stderr_path, "a")
        self.service = subprocess.Popen(
            ["setpriv", f"--reuid={SERVICE_UID}", f"--regid={SERVICE_UID}", "--clear-groups", EXE, "run"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr_file, cwd="/")
        self.processes.append(self.service)
        if expect_running:
            wait_until(lambda: self.stderr().count("Started:") > starts or self.service.poll() is not None, 15,
                       "the service's start")
            self.assertIsNone(self.service.poll(), self.stderr())

    def stop(self, sig=signal.SIGTERM):
        if self.service is not None and self.service.poll() is None:
            self.service.send_signal(sig)
            self.service.wait(timeout=10)
        if self.service is not None:
            self.stderr_file.close()
        self.service = None

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def settings(self):
        with open(os.path.join(self.state, "tarnwick-service.ini")) as f:
            return f.read()

    def cli(self, *args, key=None, user=(), check=True):
        result = subprocess.run([*user, EXE, *args], input=(key + "\n") if key is not None else "",
                                capture_output=True, text=True, timeout=30)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def raw(self, data):
        """Sends bytes to the control socket as they are; the answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(SOCKET)
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                answer += chunk
        return answer

    # The tests

    def test_keys_added_updated_every_interval_listed_deleted_and_never_shown(self):
        self.make_credential()
        self.start()
        secrets = {"home": "k3y-home-Aq7", "Work Laptop": "k3y-work=Zx9"}
        for name, key in secrets.items():
            self.assertEqual(self.cli("keys", "add", name, key=key).stdout, "Saved API Key correctly\n")
        self.assertEqual(self.cli("keys", "list").stdout, "home\nWork Laptop\n")
        # A key is sent whole, "=" and all, percent-encoded as one path segment.
        wait_until(lambda: self.sync_count("k3y-home-Aq7") >= 2 and self.sync_count("k3y-work%3DZx9") >= 2,
                   4 * INTERVAL_S + 5, "two cycles of both keys")
        status = self.cli("status").stdout
        # Qt Core and Network with the system bus: nothing of a desktop is loaded.
        with open(f"/proc/{self.service.pid}/maps") as maps:
            loaded = {line.split()[-1] for line in maps if "/" in line}
        desktop = ("libqt6keychain", "libsecret", "libQt6Gui", "libQt6Widgets", "libxcb", "libfontconfig")
        self.assertEqual([path for path in loaded if os.path.basename(path).startswith(desktop)], [])
        self.assertIn("Current IP: 203.0.113.7", status)
        self.assertIn("API keys: 2", status)
        self.assertRegex(status, r"home: Updated at \d\d:\d\d")
        self.assertRegex(status, r"Work Laptop: Updated at \d\d:\d\d")
        self.assertRegex(status, r"Next update: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")

        self.assertEqual(self.cli("keys", "delete", "work laptop").stdout, "API Key removed correctly\n")
        self.assertEqual(self.cli("keys", "list").stdout, "home\n")
        missing = self.cli("keys", "delete", "nobody", check=False)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("There is no API key named nobody", missing.stderr)
        before = self.sync_count("k3y-work%3DZx9")
        time.sleep(2 * INTERVAL_S)
        self.assertEqual(self.sync_count("k3y-work%3DZx9"), before, "a deleted key is still sent")

        settings = self.settings()
        self.assertRegex(settings, r"(?m)^home=tws1:[A-Za-z0-9_-]+$")
        info = os.stat(os.path.join(self.state, "tarnwick-service.ini"))
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (SERVICE_UID, 0o600))
        shown = settings + self.stderr() + status + self.cli("keys", "list").stdout + self.cli("status").stdout
        for key in secrets.values():
            for part in key.split("="):
                self.assertNotIn(part, shown)
        self.assertIn("The API key home was added", self.stderr())

        # The keys open again after a restart, with the same credential.
        self.stop()
        self.make_credential()
        before = self.sync_count("k3y-home-Aq7")
        self.start()
        wait_until(lambda: self.sync_count("k3y-home-Aq7") > before, 2 * INTERVAL_S + 5, "home after a restart")

    def test_switches_and_update_now(self):
        self.make_credential()
        self.start()
        self.cli("keys", "add", "home", key="k3y-switch")
        self.assertEqual(self.cli("off").stdout, "Updates are off\n")
        self.assertIn("service=0", self.settings())
        refused = self.cli("update", check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Updates are off", refused.stderr)
        self.assertIn("Updates: off", self.cli("status").stdout)
        before = self.sync_count("k3y-switch")
        time.sleep(INTERVAL_S + 1)
        self.assertEqual(self.sync_count("k3y-switch"), before)
        self.cli("on")
        self.cli("update")
        wait_until(lambda: self.sync_count("k3y-switch") > before, 3, "the update asked for")
        self.assertIn("Updates are off", self.stderr())

    def test_another_user_is_refused_a_change_and_given_the_status_a_member_may_change(self):
        self.make_credential()
        self.start()
        self.cli("keys", "add", "home", key="k3y-other")
        before = self.settings()
        for args, key in ((("keys", "add", "mine"), "k3y-mine"), (("keys", "delete", "home"), None),
                          (("off",), None), (("update",), None)):
            refused = self.cli(*args, key=key, user=OTHER_USER, check=False)
            self.assertEqual(refused.returncode, 1, args)
            self.assertIn("Permission denied: only root and members of the group " + GROUP, refused.stderr)
        self.assertEqual(self.settings(), before)
        status = self.cli("status", user=OTHER_USER)
        self.assertIn("home:", status.stdout)
        self.assertNotIn("k3y-other", status.stdout)
        self.assertEqual(self.cli("keys", "list", user=OTHER_USER).stdout, "home\n")

        gid = grp.getgrnam(GROUP).gr_gid
        member = ["setpriv", "--reuid=nobody", "--regid=nogroup", f"--groups={gid}"]
        self.cli("keys", "add", "member", key="k3y-member", user=member)
        self.assertEqual(self.cli("keys", "list").stdout, "home\nmember\n")

    def test_garbage_and_oversized_requests_are_refused_and_change_nothing(self):
        self.make_credential()
        self.start()
        self.cli("keys", "add", "home", key="k3y-garbage")
        before = self.settings()
        cases = [
            (b"\x00\xff\xfe garbage\n", "Unknown request"),
            (b"frobnicate\n", "Unknown request \"frobnicate\""),
            (b"keys-add onlyaname\n", "takes 2 field(s)"),
            (b"keys-delete %zz\n", "malformed"),
            (b"keys-delete home extra\n", "takes 1 field(s)"),
            (b"keys-add na%C3%28me key\n", "malformed"),
            (b"keys-add name ke y\n", "takes 2 field(s)"),
            (b"\n", "malformed"),
            (b"keys-add home " + b"A" * 20000 + b"\n", "too long"),
            (b"status" + b"x" * 9000, "too long"),
        ]
        for request, why in cases:
            answer = self.raw(request).decode("utf-8", "replace")
            self.assertTrue(answer.startswith("error\n"), (request[:40], answer))
            self.assertIn(why, answer, request[:40])
        # A request never finished is dropped after a while, without an answer.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(15)
            s.connect(SOCKET)
            s.sendall(b"keys-add half")
            self.assertEqual(s.recv(100), b"")
        self.assertEqual(self.settings(), before)
        self.assertEqual(self.cli("keys", "list").stdout, "home\n")
        self.assertTrue(self.raw(b"keys-list\n").startswith(b"ok\nhome\n"))
        self.assertNotIn("k3y-garbage", self.stderr())

    def test_killed_during_key_changes_keeps_every_earlier_key_and_its_socket_is_replaced(self):
        self.make_credential()
        self.start()
        earlier = {f"key{i}": f"k3y-earlier-{i}" for i in range(3)}
        for name, key in earlier.items():
            self.cli("keys", "add", name, key=key)
        rng = random.Random(32)
        for round_ in range(6):
            adding = subprocess.Popen([EXE, "keys", "add", f"late{round_}"], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
            adding.stdin.write(f"k3y-late-{round_}\n")
            adding.stdin.close()
            time.sleep(rng.uniform(0, 0.03))
            self.stop(signal.SIGKILL)
            adding.wait(timeout=30)
            self.assertTrue(os.path.exists(SOCKET), "the killed service's socket is gone")
            self.make_credential()
            # The socket the killed service left is replaced.
            self.start()
            names = self.cli("keys", "list").stdout.split()
            self.assertEqual(names[:3], list(earlier))
            status = self.cli("status").stdout
            self.assertNotIn("cannot", status)
        leftovers = [n for n in os.listdir(self.state) if n.endswith(".tmp")]
        self.assertEqual(leftovers, [])
        counts = {key: self.sync_count(key) for key in earlier.values()}
        wait_until(lambda: all(self.sync_count(k) > counts[k] for k in earlier.values()), 2 * INTERVAL_S + 5,
                   "every earlier key sent")

    def test_a_second_service_is_refused_while_one_answers(self):
        self.make_credential()
        self.start()
        first = self.service
        second_err = os.path.join(self.case, "second")
        with open(second_err, "w") as err:
            second = subprocess.run(
                ["setpriv", f"--reuid={SERVICE_UID}", f"--regid={SERVICE_UID}", "--clear-groups", EXE, "run"],
                env={"PATH": "/usr/bin:/bin", "STATE_DIRECTORY": self.state, "RUNTIME_DIRECTORY": self.runtime,
                     "CREDENTIALS_DIRECTORY": self.credentials},
                stdin=subprocess.DEVNULL, stderr=err, timeout=30)
        self.assertEqual(second.returncode, 1)
        with open(second_err) as f:
            self.assertIn("Another tarnwick-service answers at " + SOCKET, f.read())
        self.assertIsNone(first.poll())
        self.cli("status")

    def test_without_its_credential_the_service_says_how_to_make_it_and_adds_no_key(self):
        os.makedirs(self.credentials)
        os.chown(self.credentials, SERVICE_UID, SERVICE_UID)
        self.start()
        self.assertIn("systemd-creds encrypt --name=sealing-key", self.stderr())
        refused = self.cli("keys", "add", "home", key="k3y-nocred", check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("The API Key was not saved, because it cannot be protected", refused.stderr)
        self.assertNotIn("[apis]", self.settings())
        self.assertNotIn("k3y-nocred", self.settings() + self.stderr())
        self.assertEqual(os.listdir(self.state), ["tarnwick-service.ini"])

    def test_outside_systemd_a_private_key_file_stands_in(self):
        self.start(credentials=False)
        key_file = os.path.join(self.state, "sealing-key")
        info = os.stat(key_file)
        self.assertEqual((info.st_uid, info.st_mode & 0o777, info.st_size), (SERVICE_UID, 0o600, 32))
        self.cli("keys", "add", "home", key="k3y-keyfile")
        self.stop()
        self.start(credentials=False)
        before = self.sync_count("k3y-keyfile")
        wait_until(lambda: self.sync_count("k3y-keyfile") > before, 2 * INTERVAL_S + 5, "the key after a restart")
        # A key file others may read is not used.
        self.stop()
        os.chmod(key_file, 0o644)
        self.start(credentials=False)
        self.assertIn("it is not used", self.stderr())
        self.assertIn("cannot be protected", self.cli("keys", "add", "two", key="k3y-x", check=False).stderr)

    def test_a_key_typed_on_a_terminal_is_not_echoed(self):
        self.make_credential()
        self.start()
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(EXE, [EXE, "keys", "add", "typed"])
        output = b""
        output += self.read_pty(fd, b"API Key: ")
        os.write(fd, b"k3y-typed-secret\n")
        output += self.read_pty(fd, b"correctly")
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, output)
        self.assertNotIn(b"k3y-typed-secret", output)
        self.assertEqual(self.cli("keys", "list").stdout, "typed\n")

    def read_pty(self, fd, until):
        got = b""
        deadline = time.monotonic() + 15
        while until not in got and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(fd, 1024)
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
        return got


if __name__ == "__main__":
    unittest.main(verbosity=2)
