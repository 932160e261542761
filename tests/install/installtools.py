"""Helpers of the install tests: install the built tree into a prefix and read
what the install wrote."""

import os
import struct
import subprocess

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def build_dir():
    return os.environ["TARNWICK_BUILD_DIR"]


def app_id():
    return os.environ["TARNWICK_APP_ID"]


def install(prefix, home, autostart=False, destdir=None, packaging=False):
    """Runs the build's install script as `cmake --install` does, with HOME
    pointing at a stand-in home folder. With packaging, as cpack does: the tree
    of the release archive, with its install.sh at the top."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
    if destdir:
        env["DESTDIR"] = destdir
    if packaging:
        env["TARNWICK_PACKAGING"] = "1"
    subprocess.run(
        ["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", f"-DTARNWICK_AUTOSTART={'ON' if autostart else 'OFF'}",
         "-P", os.path.join(build_dir(), "cmake_install.cmake")],
        env=env, check=True, capture_output=True, text=True,
    )


def desktop_entry_path(prefix):
    return os.path.join(prefix, "share", "applications", app_id() + ".desktop")


def autostart_path(home):
    return os.path.join(home, ".config", "autostart", app_id() + ".desktop")


def desktop_exec(program):
    """The Exec value that starts program: quoted, with \\ " ` $ escaped inside
    the quotes, % doubled (it starts field codes) and then every backslash
    doubled by the escaping of the value itself."""
    quoted = "".join("\\" + c if c in '\\"`$' else c for c in program).replace("%", "%%")
    return '"' + quoted.replace("\\", "\\\\") + '"'


def desktop_value(path, key):
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line.rstrip("\n")[len(key) + 1:]
    return None


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])
