"""What a person sees, kept as pictures: screenshots of the screen, a window
or a region, panels drawn for the documentation, words read back with
tesseract, and the screen when a test fails."""

import os
import re
import shutil
import time

from processes import env_path, wait_until


def publish_screenshot(shot, name):
    """Keeps a screenshot that the documentation shows: in the artifacts
    folder always, and in docs/ under name when TARNWICK_UPDATE_SCREENSHOTS=1."""
    artifacts = os.environ.get("TARNWICK_ARTIFACTS_DIR")
    if artifacts:
        os.makedirs(artifacts, exist_ok=True)
        shutil.copyfile(shot, os.path.join(artifacts, name))
    if os.environ.get("TARNWICK_UPDATE_SCREENSHOTS") == "1":
        source = env_path("TARNWICK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        shutil.copyfile(shot, os.path.join(source, "docs", name))


class Pictures:
    """The Session's screenshots and the words read from them."""

    def screenshot(self, path, wid=None, frame=False):
        """Saves the screen, or one window, as PNG."""
        args = ["import", "-display", self.env["DISPLAY"], "-window", str(wid) if wid else "root"]
        if frame:
            args.insert(1, "-frame")
        self.run([*args, path])
        return path

    def panel_screenshot(self, name, x, y, w, h):
        """A picture of a panel's region for the documentation (see
        publish_screenshot), once the icon is drawn there: a shell draws a
        moment after its host is on the bus. The panels are grey; the icon
        is the region's colour."""
        path = os.path.join(self.root, name)

        def drawn():
            self.grab_region(path, x, y, w, h)
            saturation = self.run(["convert", path, "-colorspace", "HSL", "-channel", "G", "-separate",
                                   "-format", "%[fx:maxima]", "info:"])
            return float(saturation) > 0.4

        wait_until(drawn, 20, interval=1, what="the panel drawn")
        time.sleep(1)
        self.grab_region(path, x, y, w, h)
        publish_screenshot(path, name)

    def grab_region(self, path, x, y, w, h):
        """A region of the screen: through X, or from GNOME Shell on Wayland."""
        if self.desktop == "gnome" and self.wayland:
            return self.shell.screenshot_area(path, x, y, w, h)
        if self.desktop == "plasma" and self.wayland:
            return self.kwin.screenshot_area(path, x, y, w, h)
        return self.screenshot_region(path, x, y, w, h)

    def read_text(self, path, x, y, w, h):
        """The words in a region of a screenshot (tesseract), light text on a
        dark panel made dark on light and enlarged first."""
        big = path + ".ocr.png"
        self.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-resize", "300%", "-negate", big])
        return self.run(["tesseract", big, "-"], timeout=60)

    def screenshot_region(self, path, x, y, w, h):
        self.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", path])
        return path

    def save_failure_screenshot(self, test_id):
        folder = os.environ.get("TARNWICK_ARTIFACTS_DIR")
        if not folder:
            return None
        os.makedirs(folder, exist_ok=True)
        try:
            path = os.path.join(folder, re.sub(r"[^\w.-]", "_", test_id) + ".png")
            if self.wayland and self.desktop != "sway":
                # Taken by the compositor, which may not write the folder.
                shutil.copyfile(self.grab_region(os.path.join(self.root, "failure.png"), 0, 0, 1280, 800), path)
                return path
            return self.screenshot(path)
        except Exception:
            return None

    def mark_colour(self, path, x, y, w, h):
        """The colour of the status mark in a region of the screen: "green",
        "red", "amber" or "grey", whichever has the most pixels (a selected
        row's blue is none of them); None when there is none."""
        self.screenshot_region(path, x, y, w, h)
        counts = {"green": 0, "red": 0, "amber": 0, "grey": 0}
        for line in self.run(["convert", path, "-depth", "8", "txt:-"]).splitlines():
            m = re.search(r"#([0-9A-Fa-f]{6})\b", line)
            if not m or line.startswith("#"):
                continue
            r, g, b = (int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4))
            if g > 100 and r < 90 and b < 90:
                counts["green"] += 1
            elif r > 160 and g < 80 and b < 80:
                counts["red"] += 1
            elif r > 200 and 100 < g < 180 and b < 60:
                counts["amber"] += 1
            elif 118 < r < 138 and abs(r - g) < 6 and abs(r - b) < 6:
                counts["grey"] += 1
        colour, count = max(counts.items(), key=lambda item: item[1])
        return colour if count >= 6 else None
