#!/usr/bin/python3
"""Started where there is no display: the program says why on standard error
and ends with a non-zero status, instead of dying with only "Aborted"."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import env_path  # noqa: E402


class NoDisplayTest(unittest.TestCase):
    def run_without_display(self, extra):
        with tempfile.TemporaryDirectory(prefix="tarnwick-nodisplay-") as folder:
            target = os.path.join(folder, "tarnwick")
            shutil.copy2(env_path("TARNWICK_EXE"), target)
            runtime = os.path.join(folder, "runtime")
            os.mkdir(runtime, 0o700)
            env = {"PATH": "/usr/bin:/bin", "HOME": folder, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8", **extra}
            return subprocess.run([target], cwd=folder, env=env, capture_output=True, text=True, timeout=30)

    def test_no_display_names_the_reason(self):
        cases = {
            "nothing set": ({}, "no display"),
            # A display number nothing listens on: the platform's own reason.
            "an X display that is not there": ({"DISPLAY": ":4711"}, "could not connect to display :4711"),
        }
        for name, (extra, reason) in cases.items():
            with self.subTest(name):
                result = self.run_without_display(extra)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn(result.returncode, (-6, 134), "no abort")
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(reason, lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
