#!/usr/bin/python3
"""The update cycle of the real executable (built with a 4000 ms interval)
as the system's network and sleep change, told by a fake NetworkManager and
a fake logind on a private system bus: no request while the network is
down, one cycle a settle delay after it returns or the machine wakes, and
the timer's own rhythm untouched. Without a system bus, or without those
services on it, the program runs as before. The kernel's routing tables the
program reads are files of the test's (the build's TARNWICK_ROUTE_TABLES_DIR):
none unless a test writes them."""

import os
import shutil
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
ROUTE_TABLES = os.environ.get("TARNWICK_ROUTE_TABLES_DIR", "/proc/net")
# A default route through an interface NetworkManager does not manage, as
# the kernel lists it.
DEFAULT_ROUTE = ("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                 "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n")


@unittest.skipIf(os.path.realpath(ROUTE_TABLES) == "/proc/net",
                 "built to read the machine's own routing tables (see scripts/test.sh)")
class NetworkTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "service": ANSWERS, "system_bus": True}

    def setUp(self):
        super().setUp()
        self.addCleanup(self.session.stop_system_services)
        shutil.rmtree(ROUTE_TABLES, ignore_errors=True)
        self.addCleanup(shutil.rmtree, ROUTE_TABLES, True)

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

    def test_a_default_route_the_manager_does_not_manage_keeps_the_ticks(self):
        s = self.session
        os.makedirs(ROUTE_TABLES)
        with open(os.path.join(ROUTE_TABLES, "route"), "w") as f:
            f.write(DEFAULT_ROUTE)
        s.start_system_services(network=DISCONNECTED, logind=True)
        self.start()
        wait_until(lambda: len(self.syncs()) >= 2, 3 * INTERVAL_S, what="two cycles")
        first, second = self.syncs()[:2]
        self.assertLess(abs(second - first - INTERVAL_S), 0.5)

        # The route goes: the manager's word stands again from the next tick.
        os.remove(os.path.join(ROUTE_TABLES, "route"))
        gone = time.time()
        time.sleep(2 * INTERVAL_S)
        self.assertEqual(self.syncs(after=gone + 0.5), [])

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
