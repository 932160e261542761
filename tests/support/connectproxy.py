#!/usr/bin/python3
"""A small HTTP CONNECT proxy on loopback for the proxy tests. Standard
library only.

Command line:
  connectproxy.py --log FILE [--port N] [--map NAME=ADDR ...]

  --port N          port on 127.0.0.1; 0 picks a free one (default 0)
  --map NAME=ADDR   resolve host NAME to ADDR (e.g. service.test=127.0.0.1);
                    other names are resolved as usual
  --log FILE        JSON lines: {"time": t, "method": "CONNECT",
                    "target": "service.test:443", "headers": [[n, v], ...],
                    "outcome": "tunnel" | "refused" | "not-connect"}

When it listens it prints one line to stdout and flushes it: {"port": N}.
Only CONNECT is served; anything else gets 405. Runs until SIGTERM/SIGINT.
"""

import argparse
import json
import os
import select
import signal
import socket
import socketserver
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def write_log(path, entry):
    with LOG_LOCK:
        with open(path, "a", encoding="ascii") as log:
            log.write(json.dumps(entry, ensure_ascii=True) + "\n")


class Handler(socketserver.StreamRequestHandler):
    # Unbuffered, so that nothing the client sends after the request head is
    # held back from the tunnel.
    rbufsize = 0

    def handle(self):
        request_line = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
            if not line:
                break
            name, _, value = line.partition(":")
            headers.append([name.strip(), value.strip()])
        parts = request_line.split()
        entry = {"time": time.time(), "method": parts[0] if parts else "",
                 "target": parts[1] if len(parts) > 1 else "", "headers": headers}
        if len(parts) < 2 or parts[0] != "CONNECT":
            entry["outcome"] = "not-connect"
            write_log(self.server.log_path, entry)
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        host = self.server.names.get(host.strip("[]"), host.strip("[]"))
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            entry["outcome"] = "refused"
            write_log(self.server.log_path, entry)
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        entry["outcome"] = "tunnel"
        write_log(self.server.log_path, entry)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.pipe(upstream)

    def pipe(self, upstream):
        client = self.connection
        upstream.settimeout(None)
        with upstream:
            while True:
                readable, _, _ = select.select([client, upstream], [], [], 60)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description="Loopback HTTP CONNECT proxy.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    server.names = dict(item.split("=", 1) for item in args.map)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
