#!/usr/bin/python3
"""An install into a folder the user cannot write: the program still starts,
reports that it cannot write its settings file, and opens its window.

CI runs as root, for whom no folder is read-only: the install is made as
root, and the desktop and the program then run as the unprivileged user
nobody (this script runs itself again under setpriv for that part)."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from installtools import install  # noqa: E402

PREFIX_VARIABLE = "TARNWICK_READ_ONLY_PREFIX"


def run_as_nobody():
    """Installs into a root-owned prefix and runs the desktop part as nobody."""
    root = tempfile.mkdtemp(prefix="tarnwick-readonly-")
    try:
        os.chmod(root, 0o755)
        prefix = os.path.join(root, "prefix")
        install(prefix, os.path.join(root, "home"))
        return harness.run_as_nobody(__file__, dict(os.environ, **{PREFIX_VARIABLE: prefix}))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if os.environ.get(PREFIX_VARIABLE):
    from harness import SessionTestCase, wait_until  # noqa: E402

    class UnwritableTest(SessionTestCase, unittest.TestCase):
        session_options = {"tray": True}

        def test_start_reports_the_settings_file_it_cannot_write_and_opens_the_window(self):
            s = self.session
            prefix = os.environ[PREFIX_VARIABLE]
            settings = os.path.join(prefix, "opt", "tarnwick", "tarnwick.ini")
            self.assertFalse(os.access(os.path.dirname(settings), os.W_OK), "the folder is read-only for us")

            app = s.start_app(folder=os.path.join(prefix, "bin"), wait=False)
            acc = app.accessible()
            message = f"Unable to write to {settings}."

            def error_box():
                for role in ("alert", "dialog"):
                    for box in s.find_all(acc, role=role, showing=True):
                        if s.find_all(box, role="label", name=message):
                            return box
                return None

            box = wait_until(error_box, 20, what=f"the error {message!r}")
            s.press(s.find(box, "push button", "OK"))

            wid = app.main_window()
            wait_until(lambda: s.shown(wid), 20, what="the window on screen")
            self.assertTrue(app.running())
            self.assertFalse(os.path.exists(settings))


if __name__ == "__main__":
    if os.geteuid() == 0 and not os.environ.get(PREFIX_VARIABLE):
        sys.exit(run_as_nobody())
    unittest.main(verbosity=2)
