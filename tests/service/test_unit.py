#!/usr/bin/python3
"""The service's unit as the build writes it (starting the built program):
systemd's own checks of it."""

import os
import re
import subprocess
import unittest

UNIT = os.environ["TARNWICK_SERVICE_UNIT"]


class UnitTest(unittest.TestCase):
    def test_verify_passes(self):
        result = subprocess.run(["systemd-analyze", "verify", UNIT], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.strip(), "", "verify warns")

    def test_security_exposure_is_at_most_2(self):
        result = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", UNIT],
                                capture_output=True, text=True, timeout=60)
        found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        self.assertLessEqual(float(found.group(1)), 2.0, result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
