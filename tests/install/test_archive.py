#!/usr/bin/python3
"""The release archive: packed with cpack, unpacked into a scratch folder,
installed with its install.sh and started through the link on a desktop."""

import os
import subprocess
import sys
import tarfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import SessionTestCase, wait_until  # noqa: E402
from installtools import app_id, autostart_path, build_dir, desktop_entry_path, desktop_value  # noqa: E402


class ArchiveTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True}

    def make_archive(self):
        out = os.path.join(self.session.root, "package")
        subprocess.run(["cpack", "--config", os.path.join(build_dir(), "CPackConfig.cmake"), "-B", out],
                       check=True, capture_output=True, text=True, timeout=300)
        archives = [name for name in os.listdir(out) if name.endswith(".tar.gz")]
        self.assertEqual(len(archives), 1, archives)
        return os.path.join(out, archives[0])

    def test_archive_unpacks_installs_and_starts_with_its_settings_beside_the_program(self):
        s = self.session
        archive = self.make_archive()
        scratch = os.path.join(s.root, "scratch")
        with tarfile.open(archive) as tar:
            names = tar.getnames()
            top = names[0].split("/")[0]
            self.assertTrue(all(name.split("/")[0] == top for name in names), "one folder at the top")
            self.assertIn(f"{top}/install.sh", names)
            self.assertIn(f"{top}/opt/tarnwick/tarnwick", names)
            self.assertIn(f"{top}/opt/tarnwick/uninstall.sh", names)
            self.assertFalse([n for n in names if "autostart" in n or n.endswith(".ini")], names)
            tar.extractall(scratch)
        unpacked = os.path.join(scratch, top)
        # Nothing in the archive names the folder it was packed in.
        for dirpath, _, filenames in os.walk(os.path.join(unpacked, "share")):
            for name in filenames:
                with open(os.path.join(dirpath, name), "rb") as f:
                    self.assertNotIn(b"_CPack_Packages", f.read(), name)

        prefix = os.path.join(s.root, "prefix")
        subprocess.run([os.path.join(unpacked, "install.sh"), "--prefix", prefix, "--autostart"],
                       env=s.env, check=True, capture_output=True, text=True)
        link = os.path.join(prefix, "bin", "tarnwick")
        self.assertEqual(desktop_value(desktop_entry_path(prefix), "Exec"), f'"{link}"')
        self.assertEqual(desktop_value(autostart_path(s.home), "Exec"), f'"{link}"')
        result = subprocess.run(["desktop-file-validate", desktop_entry_path(prefix)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

        # Started through the link, as the desktop entry does: the program
        # finds its real folder and creates its settings file there.
        app = s.start_app(folder=os.path.join(prefix, "bin"))
        settings = os.path.join(prefix, "opt", "tarnwick", "tarnwick.ini")
        wait_until(lambda: os.path.exists(settings), 20, what="the settings file beside the program")
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "tarnwick.ini")))
        self.assertTrue(s.shown(app.main_window()))
        wait_until(s.tray_icon_docked, 10, what="the tray icon")
        app.kill()

        subprocess.run([os.path.join(prefix, "opt", "tarnwick", "uninstall.sh")], env=s.env, check=True,
                       capture_output=True)
        self.assertFalse(os.path.lexists(link))
        self.assertFalse(os.path.exists(autostart_path(s.home)))
        self.assertTrue(os.path.exists(settings), "the settings file stays")
        self.assertEqual(app_id() + ".desktop", os.path.basename(desktop_entry_path(prefix)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
