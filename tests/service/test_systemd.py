#!/usr/bin/python3
"""The service's unit under the real systemd: a container booted from this
machine's /usr (systemd-nspawn, a fresh /etc in memory, no network), the
build's unit installed in it and started, first without its credential and
then with one made as the install makes it."""

import os
import shutil
import subprocess
import tempfile
import unittest

UNIT = os.environ["TARNWICK_SERVICE_UNIT"]
EXE = os.environ["TARNWICK_SERVICE_EXE"]
CREDENTIAL = os.environ["TARNWICK_SERVICE_CREDENTIAL"]

# Runs in the container as its boot's last step, writes what it saw to
# /probe-out and powers the container off.
PROBE = r"""#!/bin/sh
out=/probe-out
exec >"$out/probe.log" 2>&1
started() {
    for _ in $(seq 100); do
        [ "$(journalctl -o cat -u tarnwick-service.service | grep -c '^Started:')" -ge "$1" ] && return
        sleep 0.2
    done
}
systemctl start tarnwick-service.service
started 1
systemctl is-active tarnwick-service.service >"$out/without.state"
journalctl -o cat -u tarnwick-service.service >"$out/without.journal"
systemctl stop tarnwick-service.service
mkdir -p "$(dirname "$CREDENTIAL")"
head -c 32 /dev/urandom | systemd-creds encrypt --with-key=host --name=sealing-key - "$CREDENTIAL"
systemctl start tarnwick-service.service
started 2
systemctl is-active tarnwick-service.service >"$out/with.state"
journalctl -o cat -u tarnwick-service.service >"$out/with.journal"
systemctl poweroff
"""

PROBE_UNIT = """[Unit]
After=basic.target
[Service]
Type=oneshot
Environment=CREDENTIAL={credential}
ExecStart=/bin/sh /probe/probe.sh
"""


class SystemdTest(unittest.TestCase):
    def test_started_without_its_credential_it_says_how_to_make_it_then_uses_it(self):
        work = tempfile.mkdtemp(prefix="tarnwick-systemd-")
        try:
            probe, out = os.path.join(work, "probe"), os.path.join(work, "out")
            os.makedirs(probe)
            os.makedirs(out)
            with open(os.path.join(probe, "probe.sh"), "w") as f:
                f.write(PROBE)
            with open(os.path.join(probe, "probe.service"), "w") as f:
                f.write(PROBE_UNIT.format(credential=CREDENTIAL))
            # The unit as built, without the wait for the network (a
            # container without one never has it online).
            with open(UNIT) as f:
                unit = "".join(line for line in f if "network-online.target" not in line)
            with open(os.path.join(probe, "tarnwick-service.service"), "w") as f:
                f.write(unit)
            machine = f"tarnwick-test-{os.getpid()}"
            console = subprocess.run(
                ["systemd-nspawn", "--quiet", "--directory=/", "--volatile=yes", "--boot", "--private-network",
                 f"--machine={machine}", "--register=no", "--keep-unit", "--console=pipe",
                 f"--bind-ro={os.path.dirname(EXE)}", f"--bind-ro={probe}:/probe", f"--bind={out}:/probe-out",
                 f"--bind-ro={probe}/probe.service:/etc/systemd/system/probe.service",
                 f"--bind-ro={probe}/tarnwick-service.service:/etc/systemd/system/tarnwick-service.service",
                 "systemd.firstboot=off", "systemd.wants=probe.service"],
                capture_output=True, text=True, timeout=150)
            shutil.rmtree(f"/run/systemd/nspawn/propagate/{machine}", ignore_errors=True)

            def read(name):
                path = os.path.join(out, name)
                self.assertTrue(os.path.exists(path), console.stdout[-3000:] + console.stderr + self.log(out))
                with open(path) as f:
                    return f.read()

            # Without its credential the unit starts; the program says which command makes it.
            self.assertEqual(read("without.state").strip(), "active", read("without.journal"))
            without = read("without.journal")
            self.assertIn("The service has no sealing key: its credential sealing-key is missing", without)
            self.assertIn(f"systemd-creds encrypt --name=sealing-key - {CREDENTIAL}", without)
            self.assertNotIn("keys sealed with", without)
            # Made where the install makes it, systemd finds it by its name.
            self.assertEqual(read("with.state").strip(), "active", read("with.journal"))
            self.assertIn("keys sealed with the credential sealing-key", read("with.journal"))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    @staticmethod
    def log(out):
        path = os.path.join(out, "probe.log")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()


if __name__ == "__main__":
    unittest.main(verbosity=2)
