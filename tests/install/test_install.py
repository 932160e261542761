#!/usr/bin/python3
"""The install into a prefix: its layout, the desktop entry and metainfo that
desktop tools accept, and the uninstall that keeps the settings file."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installtools import (ICON_SIZES, app_id, autostart_path, desktop_entry_path,  # noqa: E402
                          desktop_exec, desktop_value, install, png_size)


class InstallTestCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-install-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        # A prefix with a blank and characters that desktop entries must escape.
        self.prefix = os.path.join(self.root, 'my "$prefix" 100%')

    def uninstall(self, *args):
        return subprocess.run(
            ["sh", os.path.join(self.prefix, "opt", "tarnwick", "uninstall.sh"), *args],
            env={"PATH": "/usr/bin:/bin", "HOME": self.home}, check=True, capture_output=True, text=True,
        ).stdout

    def files_under(self, folder):
        found = set()
        for dirpath, dirnames, filenames in os.walk(folder):
            for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
                found.add(os.path.relpath(os.path.join(dirpath, name), folder))
        return found


class ValidateTest(InstallTestCase):
    def test_desktop_entries_and_metainfo_pass_the_validators(self):
        install(self.prefix, self.home, autostart=True)
        for entry in (desktop_entry_path(self.prefix), autostart_path(self.home)):
            result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout.strip(), "", "no warnings either")

        metainfo = os.path.join(self.prefix, "share", "metainfo", app_id() + ".metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), app_id())
        self.assertEqual(component.findtext("launchable"), os.path.basename(desktop_entry_path(self.prefix)))
        self.assertTrue(component.findtext("screenshots/screenshot/image").startswith("https://"))


class LayoutTest(InstallTestCase):
    def test_install_places_a_self_contained_folder_and_the_desktop_files(self):
        install(self.prefix, self.home)
        program = os.path.join(self.prefix, "opt", "tarnwick", "tarnwick")
        self.assertTrue(os.access(program, os.X_OK))

        # The link is relative, so the prefix can be moved, and it leads to
        # the program, whose folder then holds the settings file.
        link = os.path.join(self.prefix, "bin", "tarnwick")
        self.assertEqual(os.readlink(link), "../opt/tarnwick/tarnwick")
        self.assertEqual(os.path.realpath(link), os.path.realpath(program))

        for size in ICON_SIZES:
            icon = os.path.join(self.prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", "tarnwick.png")
            self.assertEqual(png_size(icon), (size, size), icon)
        self.assertTrue(os.path.isfile(
            os.path.join(self.prefix, "share", "icons", "hicolor", "scalable", "apps", "tarnwick.svg")))

        entry = desktop_entry_path(self.prefix)
        self.assertEqual(desktop_value(entry, "Icon"), "tarnwick")
        self.assertEqual(desktop_value(entry, "Categories"), "Network;")
        self.assertEqual(desktop_value(entry, "Exec"), desktop_exec(link))

        self.assertFalse(os.path.exists(os.path.join(self.home, ".config")), "no autostart entry unless asked")
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "opt", "tarnwick", "tarnwick.ini")),
                         "the program creates its settings file itself")

    def test_autostart_entry_starts_the_installed_program(self):
        install(self.prefix, self.home, autostart=True)
        entry = autostart_path(self.home)
        self.assertEqual(desktop_value(entry, "Exec"), desktop_value(desktop_entry_path(self.prefix), "Exec"))
        self.assertEqual(desktop_value(entry, "X-GNOME-Autostart-enabled"), "true")

    def test_staged_install_names_the_final_path(self):
        stage = os.path.join(self.root, "stage")
        install("/opt/tarnwick-prefix", self.home, destdir=stage)
        entry = desktop_entry_path(stage + "/opt/tarnwick-prefix")
        self.assertEqual(desktop_value(entry, "Exec"), '"/opt/tarnwick-prefix/bin/tarnwick"')

    def test_uninstall_removes_what_the_install_placed_and_keeps_the_settings(self):
        before = self.files_under(self.root)
        install(self.prefix, self.home, autostart=True)
        settings = os.path.join(self.prefix, "opt", "tarnwick", "tarnwick.ini")
        with open(settings, "w") as ini:
            ini.write("[configuration]\nservice=1\nminimize=1\n")

        out = self.uninstall()
        self.assertIn("kept", out)
        self.assertEqual(self.files_under(self.root), before | {os.path.relpath(settings, self.root)})
        with open(settings) as ini:
            self.assertIn("service=1", ini.read())

        install(self.prefix, self.home)
        self.uninstall("--remove-settings")
        self.assertEqual(self.files_under(self.root), before)
        self.assertFalse(os.path.exists(os.path.dirname(settings)))

    def test_uninstall_leaves_an_autostart_entry_of_another_install(self):
        install(self.prefix, self.home)
        other = autostart_path(self.home)
        os.makedirs(os.path.dirname(other))
        with open(other, "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/elsewhere/bin/tarnwick\n")
        self.uninstall()
        self.assertTrue(os.path.exists(other))


class InstallScriptTest(InstallTestCase):
    """The release archive's install.sh, run from the tree cpack packs."""

    def setUp(self):
        super().setUp()
        # A backslash as well: the scripts' messages show the folder as it is.
        self.prefix = os.path.join(self.root, 'my "$prefix" 100% \\n')
        self.unpacked = os.path.join(self.root, "unpacked")
        install(self.unpacked, self.home, packaging=True)

    def install_script(self, *args):
        return subprocess.run(
            ["sh", os.path.join(self.unpacked, "install.sh"), "--prefix", self.prefix, *args],
            env={"PATH": "/usr/bin:/bin", "HOME": self.home}, capture_output=True, text=True)

    def test_entries_start_the_program_in_a_prefix_with_characters_to_escape(self):
        result = self.install_script("--autostart")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"start it with {self.prefix}/bin/tarnwick ", result.stdout)
        link = os.path.join(self.prefix, "bin", "tarnwick")
        for entry in (desktop_entry_path(self.prefix), autostart_path(self.home)):
            self.assertEqual(desktop_value(entry, "Exec"), desktop_exec(link))
            result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stdout.strip()), (0, ""), result.stdout)
        self.assertEqual(self.uninstall(), f"Tarnwick was removed from {self.prefix}.\n")

    def test_install_over_a_running_program_replaces_it(self):
        # Tarnwick runs all day: an upgrade finds it running. A program that
        # runs from the installed file stands in for it.
        self.assertEqual(self.install_script().returncode, 0)
        program = os.path.join(self.prefix, "opt", "tarnwick", "tarnwick")
        shutil.copyfile("/bin/sleep", program)
        running = subprocess.Popen([program, "60"])
        self.addCleanup(running.wait)
        self.addCleanup(running.kill)

        result = self.install_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(program, "rb") as installed, open(os.path.join(self.unpacked, "opt", "tarnwick", "tarnwick"),
                                                      "rb") as packed:
            self.assertTrue(installed.read() == packed.read(), "the program is the archive's")
        self.assertEqual(desktop_value(desktop_entry_path(self.prefix), "Exec"),
                         desktop_exec(os.path.join(self.prefix, "bin", "tarnwick")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
