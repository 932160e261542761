"""gnome-keyring on the session bus: started unlocked, stopped, locked and
unlocked as a login does; and protected values no keyring can open."""

import base64
import os
import subprocess

from processes import wait_until


KEYRING_PASSWORD = "tarnwick-e2e"


def stale_value():
    """A protected value whose master key no keyring holds: a random id and
    a sealed box of the right shape."""
    sealed = base64.urlsafe_b64encode(os.urandom(24 + 16 + 16)).decode().rstrip("=")
    return f"tw1:{os.urandom(8).hex()}:{sealed}"


class Keyring:
    """The Session's keyring: gnome-keyring on the session bus."""

    def _start_keyring(self):
        keyring = self.spawn(
            "gnome-keyring",
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE,
        )
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        self.keyring = keyring
        wait_until(lambda: self._bus_has_name("org.freedesktop.secrets"), 10, what="the keyring")

    @property
    def keyring_folder(self):
        """Where the keyring keeps its files: move it away while the keyring
        is stopped, and the next start begins with a fresh keyring."""
        return os.path.join(self.env["XDG_DATA_HOME"], "keyrings")

    def stop_keyring(self):
        self.kill_group(self.keyring)
        wait_until(lambda: not self._bus_has_name("org.freedesktop.secrets"), 10, what="the keyring gone")

    def start_keyring(self):
        """Starts the keyring again, unlocked, from the files in keyring_folder
        (a fresh one when there are none)."""
        self._start_keyring()

    def keyring_locked(self):
        """Whether the keyring's default collection is locked; asking starts
        the keyring on demand, locked, when none runs (see unlock_keyring)."""
        answer = self.gdbus("org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                            "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked",
                            check=False)
        return "true" in answer

    def keyring_prompt(self):
        """The keyring's unlock prompt on screen (its window), or None."""
        found = self.xdotool("search", "--onlyvisible", "--class", "gcr-prompter", check=False).split()
        return int(found[0]) if found else None

    def unlock_keyring(self):
        """Unlocks the keyring as a login does: a keyring started with the
        password replaces the locked one started on demand."""
        keyring = self.spawn(
            "gnome-keyring",
            ["gnome-keyring-daemon", "--replace", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE,
        )
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        self.keyring = keyring
        # Asked while the name passes from one keyring to the other, the bus
        # would start a third one, locked: only the bus is asked until the
        # new keyring holds the name.
        wait_until(lambda: self._bus_name_pid("org.freedesktop.secrets") == keyring.pid, 20,
                   what="the new keyring on the bus")
        if self.keyring_locked():
            raise RuntimeError("the keyring started with the password is locked")
