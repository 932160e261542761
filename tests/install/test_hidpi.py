#!/usr/bin/python3
"""At a scale of 2 (QT_SCALE_FACTOR=2) the window keeps its layout at twice
the size, the logo is drawn from its 2x picture and the tray icon docks."""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import SessionTestCase, wait_until  # noqa: E402

# Where the window description places the logo, in window coordinates.
LOGO_POS = (473, 228)
LOGO_SIZE = (99, 27)


class HiDpiTest(SessionTestCase, unittest.TestCase):
    session_options = {"tray": True, "screen": "1600x1000x24"}

    def image(self, *args):
        return subprocess.run(["convert", *args], check=True, capture_output=True, text=True).stdout

    def difference(self, a, b):
        """Root mean square difference of two pictures of one size, 0 to 1."""
        out = subprocess.run(["compare", "-metric", "RMSE", a, b, "null:"], capture_output=True, text=True).stderr
        return float(re.search(r"\(([\d.e-]+)\)", out).group(1))

    def start(self, scale):
        """Starts the program at a scale: (app, window, window size, tray icon width)."""
        s = self.session
        app = s.start_app(env={"QT_SCALE_FACTOR": str(scale)})
        wid = app.main_window()
        icon = wait_until(s.tray_icon_docked, 10, what="the tray icon")
        return app, wid, s.geometry(wid)[2:], icon[3]

    def test_window_and_tray_at_twice_the_scale(self):
        s = self.session
        app, _, size1, icon1 = self.start(1)
        app.kill()
        wait_until(lambda: not s.tray_icon_docked(), 10, what="the tray icon gone")
        app, wid, size2, icon2 = self.start(2)
        self.assertEqual(size2, (size1[0] * 2, size1[1] * 2), "the same layout, twice the size")
        self.assertEqual(icon2, icon1 * 2, "the tray icon asks for twice the room")

        # The logo, cut from the window, against the 2x picture and against
        # the 1x picture blown up: it must be the sharp one.
        shot = s.screenshot(os.path.join(s.root, "window-2x.png"), wid)
        x, y = LOGO_POS[0] * 2, LOGO_POS[1] * 2
        w, h = LOGO_SIZE[0] * 2, LOGO_SIZE[1] * 2
        logo = os.path.join(s.root, "logo-shot.png")
        self.image(shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", logo)
        background = self.image(shot, "-format", f"%[pixel:p{{{x - 4},{y + 4}}}]", "info:").strip()
        resources = os.path.join(s.source_dir, "resources")
        sharp = os.path.join(s.root, "logo-sharp.png")
        blurred = os.path.join(s.root, "logo-blurred.png")
        self.image(os.path.join(resources, "logo@2x.png"), "-background", background, "-flatten",
                   "-crop", f"{w}x{h}+0+0", "+repage", sharp)
        self.image(os.path.join(resources, "logo.png"), "-resize", "200%", "-background", background, "-flatten",
                   "-crop", f"{w}x{h}+0+0", "+repage", blurred)
        to_sharp, to_blurred = self.difference(logo, sharp), self.difference(logo, blurred)
        self.assertLess(to_sharp, 0.02, "the logo is the 2x picture")
        self.assertLess(to_sharp, to_blurred)

        # The picture for the README: the window moved under the tray at the
        # top right, and both of them.
        screen_width = int(s.xdotool("getdisplaygeometry").split()[0])
        s.xdotool("windowmove", "--sync", wid, screen_width - size2[0] - 16, 48, check=False)
        wait_until(lambda: s.geometry(wid)[1] >= 48, 5, what="the window under the tray")
        wx, wy, ww, wh = s.geometry(wid)
        left = min(wx, s.geometry(s.tray_owner())[0]) - 16
        picture = s.screenshot_region(os.path.join(s.root, "hidpi.png"), left, 0, screen_width - left,
                                      wy + wh + 16)
        artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            shutil.copyfile(picture, os.path.join(artifacts, "screenshot-hidpi.png"))
        if os.environ.get("TARNWICK_UPDATE_SCREENSHOTS") == "1":
            shutil.copyfile(picture, os.path.join(s.source_dir, "docs", "screenshot-hidpi.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
