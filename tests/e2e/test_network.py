#!/usr/bin/python3
"""The update cycle of the real executable (built with a 4000 ms interval)
as the system's network and sleep change, told by a fake NetworkManager and
a fake logind on a private system bus, and by the kernel's routes: no request
while the network is down, one cycle a settle delay after it returns, a way
out appears or the machine wakes, and the timer's own rhythm untouched.
Without a system bus, or without those services on it, the program runs as
before.

The tests run in a network namespace of their own (inside a user namespace,
so that no privilege is needed): the routes the program reads and hears of
are the kernel's, which the tests change with ip(8); there are none but
loopback's unless a test adds them. Where the system allows no such
namespace, the tests that need one are skipped."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SessionTestCase, wait_until  # noqa: E402

INTERVAL_S = int(os.environ.get("TARNWICK_SYNC_INTERVAL_MS", "4000")) / 1000
SETTLE_S = int(os.environ.get("TARNWICK_NETWORK_SETTLE_MS", "1000")) / 1000
# The sync answers nothing: a cycle is one sync request and one address request.
ANSWERS = {"/addr": {"body": "203.0.113.7\n"}, "/sync/k1": {"body": ""}}
# NetworkManager's State and Connectivity.
ONLINE = (70, 4)
DISCONNECTED = (20, 1)
# An interface NetworkManager does not manage, with a network a default
# route can go through; its peer keeps it up.
LINK = (["link", "add", "tw0", "type", "veth", "peer", "name", "tw1"], ["link", "set", "tw0", "up"],
        ["link", "set", "tw1", "up"], ["address", "add", "192.0.2.2/24", "dev", "tw0"])
DEFAULT_ROUTE = ["default", "via", "192.0.2.1"]
OWN_NETWORK = "TARNWICK_TEST_OWN_NETWORK"


def run_in_own_network():
    """Runs this script again in a network namespace of its own, loopback
    up; returns why not where the system allows none."""
    if os.environ.get(OWN_NETWORK) == "1":
        return None
    probe = subprocess.run(["unshare", "--map-root-user", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return probe.stderr.strip() or f"unshare ended with {probe.returncode}"
    sys.stdout.flush()
    os.environ[OWN_NETWORK] = "1"
    os.execvp("unshare", ["unshare", "--map-root-user", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                          sys.executable, *sys.argv])


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True, capture_output=True)


NO_OWN_NETWORK = run_in_own_network()


# A "disconnected" NetworkManager holds the ticks only where the kernel has
# no default route: the tests that rely on that, or change the routes, need
# a network of their own.
needs_own_network = unittest.skipIf(NO_OWN_NETWORK, f"no network namespace of its own: {NO_OWN_NETWORK}")


class NetworkTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS, "system_bus": True}

    def setUp(self):
        super().setUp()
        self.addCleanup(self.session.stop_system_services)

    def add_link(self):
        # A namespace cannot load the kernel's veth module: where the host
        # has not, the test cannot run.
        added = subprocess.run(["ip", *LINK[0]], capture_output=True, text=True)
        if added.returncode != 0:
            self.skipTest(f"no veth interface here: {added.stderr.strip()}")
        self.addCleanup(ip, "link", "del", "tw0")
        for command in LINK[1:]:
            ip(*command)

    def start(self, env=None):
        s = self.session
        folder = tempfile.mkdtemp(prefix="app-", dir=s.root)
        with open(os.path.join(folder, "tarnwick.ini"), "w") as f:
            f.write("[configuration]\nservice=1\nminimize=1\n[apis]\none=k1\n")
        self.earlier = len(s.service_requests())
        self.started = time.time()
        return s.start_app(folder=folder, env=env)

    def syncs(self, after=0.0):
        """Start times of the sync requests since the program started."""
        return [r["start"] for r in self.session.service_requests()[self.earlier:]
                if r["path"] == "/sync/k1" and r["start"] > after]

    def first_tick(self):
        """The start of the first timer cycle: the timer's phase."""
        return wait_until(lambda: self.syncs(), 2 * INTERVAL_S, what="the first cycle")[0]

    def sleep_until(self, moment):
        time.sleep(max(0.0, moment - time.time()))

    @needs_own_network
    def test_offline_ticks_send_nothing_and_the_return_gives_one_settled_cycle(self):
        s = self.session
        s.start_system_services(network=ONLINE, logind=True)
        self.start()
        tick = self.first_tick()

        s.set_network(*DISCONNECTED)
        # The next tick falls while the network is down.
        self.sleep_until(tick + INTERVAL_S + 1.0)
        self.assertEqual(self.syncs(after=tick), [])

        back = time.time()
        s.set_network(*ONLINE)
        extra = wait_until(lambda: self.syncs(after=back), SETTLE_S + 1.0, what="the cycle after the return")[0]
        self.assertGreater(extra - back, SETTLE_S * 0.8)
        # The timer keeps its rhythm: the next cycle comes on its tick, and
        # none between.
        self.sleep_until(tick + 2 * INTERVAL_S - 0.5)
        self.assertEqual(self.syncs(after=back), [extra])
        following = wait_until(lambda: self.syncs(after=extra), INTERVAL_S, what="the next tick")[0]
        self.assertLess(abs(following - (tick + 2 * INTERVAL_S)), 0.5)

    @needs_own_network
    def test_a_default_route_the_manager_does_not_manage_keeps_the_ticks(self):
        s = self.session
        self.add_link()
        ip("route", "add", *DEFAULT_ROUTE)
        s.start_system_services(network=DISCONNECTED, logind=True)
        self.start()
        wait_until(lambda: len(self.syncs()) >= 2, 3 * INTERVAL_S, what="two cycles")
        first, second = self.syncs()[:2]
        self.assertLess(abs(second - first - INTERVAL_S), 0.5)

        # The route goes: the manager's word stands again.
        ip("route", "del", *DEFAULT_ROUTE)
        gone = time.time()
        time.sleep(2 * INTERVAL_S)
        self.assertEqual(self.syncs(after=gone + 0.5), [])

    @needs_own_network
    def test_a_default_route_that_appears_gives_one_settled_cycle(self):
        s = self.session
        self.add_link()
        s.start_system_services(network=DISCONNECTED, logind=True)
        self.start()
        # The first tick falls while there is no way out.
        time.sleep(INTERVAL_S + 1.0)
        self.assertEqual(self.syncs(), [])

        appeared = time.time()
        ip("route", "add", *DEFAULT_ROUTE)
        extra = wait_until(lambda: self.syncs(after=appeared), SETTLE_S + 1.0, what="the cycle the route brings")[0]
        self.assertGreater(extra - appeared, SETTLE_S * 0.8)
        # One cycle, and the timer's rhythm after it.
        following = wait_until(lambda: self.syncs(after=extra), INTERVAL_S + 0.5, what="the next tick")[0]
        self.assertEqual(self.syncs(after=appeared), [extra, following])

    @needs_own_network
    def test_without_network_manager_a_way_out_that_appears_gives_one_settled_cycle(self):
        self.add_link()
        self.start()
        tick = self.first_tick()
        self.sleep_until(tick + 0.3)

        appeared = time.time()
        ip("route", "add", *DEFAULT_ROUTE)
        extra = wait_until(lambda: self.syncs(after=tick), SETTLE_S + 1.0, what="the cycle the route brings")[0]
        self.assertGreater(extra - appeared, SETTLE_S * 0.8)
        self.sleep_until(tick + INTERVAL_S - 0.5)
        self.assertEqual(self.syncs(after=tick), [extra])

    def test_resume_gives_one_settled_cycle(self):
        s = self.session
        s.start_system_services(network=ONLINE, logind=True)
        self.start()
        tick = self.first_tick()
        self.sleep_until(tick + 0.3)

        s.prepare_for_sleep(True)
        resumed = time.time()
        s.prepare_for_sleep(False)
        extra = wait_until(lambda: self.syncs(after=tick), SETTLE_S + 1.0, what="the cycle after resume")[0]
        self.assertGreater(extra - resumed, SETTLE_S * 0.8)
        self.sleep_until(tick + INTERVAL_S - 0.5)
        self.assertEqual(self.syncs(after=tick), [extra])

    def test_without_the_system_services_the_program_runs_as_before(self):
        s = self.session
        for case, env in (("no system bus", {"DBUS_SYSTEM_BUS_ADDRESS": s.no_system_bus}),
                          ("a system bus without the services", None)):
            with self.subTest(case):
                app = self.start(env=env)
                wait_until(lambda: len(self.syncs()) >= 2, 3 * INTERVAL_S, what="two cycles")
                first, second = self.syncs()[:2]
                self.assertGreater(first - self.started, INTERVAL_S * 0.8)
                self.assertLess(abs(second - first - INTERVAL_S), 0.5)
                self.assertTrue(app.running())
                app.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
