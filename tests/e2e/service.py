"""The fake update service (tests/support/fakeservice.py) on the port of the
built-in service address, its answers, and the requests it received."""

import json
import os
import shutil
import subprocess
import sys
import urllib.parse


class FakeService:
    """The Session's fake update service."""

    def start_service(self, script=None, cert="server"):
        """Starts the fake update service (tests/support) on the port of the
        built-in service address, with fresh certificates whose CA the program
        is made to trust (trust_service_ca). script: the answers (a dict, see
        fakeservice.py); change them later with set_answers(). cert: the
        certificate it presents, certs/CERT.pem (see makecerts.sh)."""
        support = os.path.join(self.source_dir, "tests", "support")
        port = urllib.parse.urlsplit(self.service_url).port or 443
        certs = os.path.join(self.root, "certs")
        # A service started again keeps its certificates: a running program
        # trusts the CA it read at its start.
        made = not os.path.exists(os.path.join(certs, "ca.pem"))
        if made:
            self.run(["/bin/sh", os.path.join(support, "makecerts.sh"), certs], timeout=60)
        self.trust_service_ca(os.path.join(certs, "ca.pem"), made)
        self.service_script = os.path.join(self.root, "service-script.json")
        self.service_log = os.path.join(self.root, "service-log.jsonl")
        self.set_answers(script if script is not None else {"/addr": {"body": "203.0.113.7"}})
        self.service = self.spawn(
            "service",
            [sys.executable, os.path.join(support, "fakeservice.py"), "--certs", certs, "--port", str(port),
             "--cert", cert, "--script", self.service_script, "--log", self.service_log],
            stdout=subprocess.PIPE, in_session=False,
        )
        line = self.service.stdout.readline()
        if not line:
            raise RuntimeError(f"the fake service did not start on port {port}")
        return json.loads(line)

    def trust_service_ca(self, ca, made_now):
        """Makes the program trust the service's CA (made_now: the certificates
        were made by this start): the CA is written where the executable was
        built to look for it."""
        if self.ca_file:
            os.makedirs(os.path.dirname(self.ca_file), exist_ok=True)
            shutil.copyfile(ca, self.ca_file)

    def stop_service(self):
        """Stops the fake service: nothing listens on its port any more
        (start_service brings it back)."""
        if self.service is not None:
            self.kill_group(self.service)
            self.service.stdout.close()
            self.service = None

    def set_answers(self, script):
        """Replaces the fake service's answers (it reads them on every request)."""
        temp = self.service_script + ".new"
        with open(temp, "w") as f:
            json.dump(script, f)
        os.replace(temp, self.service_script)

    def service_requests(self):
        """The requests the fake service has answered so far."""
        if not os.path.exists(getattr(self, "service_log", "")):
            return []
        with open(self.service_log) as f:
            events = [json.loads(line) for line in f if line.strip()]
        return [e for e in events if e.get("event") == "request"]
