#!/usr/bin/python3
"""The local fake of the update service: HTTPS on loopback, scripted answers
per path and a log of every request. Standard library only.

Command line:
  fakeservice.py --certs DIR --script FILE --log FILE
                 [--port N] [--host ADDR] [--cert NAME] [--plain-port N]

  --certs DIR      a folder made by makecerts.sh
  --cert NAME      the service presents DIR/NAME.pem with DIR/NAME.key
                   (default "server"; "otherhost", "expired" and "untrusted"
                   exist for the certificate tests)
  --host ADDR      address to listen on (default 127.0.0.1)
  --port N         the TLS port; 0 picks a free one (default 0)
  --plain-port N   also answer plain HTTP on this port, 0 for a free one
                   (default: no plain HTTP)
  --script FILE    the answers, JSON; read again on every request, so a test
                   may change them while the service runs. A missing or
                   unreadable file counts as an empty script.
  --log FILE       JSON lines, appended as things happen (see below)

When it listens it prints one line to stdout and flushes it:
  {"port": 12345, "plain_port": null}
It runs until SIGTERM or SIGINT.

The script is a JSON object from path to answer. A path is matched exactly as
the request line carries it (raw: no decoding, the query included); a key
ending in "*" matches every path that starts with what precedes the "*" (the
longest such key wins); "*" alone matches everything. A path that nothing
matches gets 404 with the body "not scripted\\n". An answer is an object:
  "status": 200          the HTTP status
  "body": "text"         the body as UTF-8 text, or
  "body_hex": "00ff"     the body as bytes
  "repeat": 1            the body repeated this many times
  "headers": {"N": "v"}  extra headers; "{port}", "{plain_port}" and "{host}"
                         in a value are replaced by this service's own
  "delay_ms": 0          wait this long before answering
  "chunked": false       chunked transfer encoding in place of Content-Length
  "send_bytes": N        announce the whole body but send only its first N
                         bytes (chunked: the closing chunk never comes), then
  "then": "close"        close the connection ("close"), or keep it open and
                         send nothing more until the client gives up ("stall")
  "close": false         close the connection after a complete answer
  "endless": false       chunked, the body sent again and again, as fast as
                         the client takes it, until the client goes
An answer may also be a list of such objects: the n-th request matched by the
same key gets the n-th of them, and the last one repeats; the count starts
again whenever the script file changes.

Log lines, one JSON object each, times in seconds since the epoch:
  {"event": "request", "start": t, "end": t, "method": "GET",
   "path": "/raw/path?q", "version": "HTTP/1.1", "tls": true,
   "headers": [["Name", "value"], ...], "body_length": 0, "status": 200,
   "outcome": "sent" | "cut" | "client-gone", "port": 12345}
  {"event": "tls-failed", "time": t, "error": "...", "port": 12345}
A request line is written when its answer is over (or was cut off).
"""

import argparse
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()
COUNT_LOCK = threading.Lock()
COUNTS = {}
LAST_SCRIPT = None
STALL_LIMIT_S = 600


def write_log(path, entry):
    line = json.dumps(entry, ensure_ascii=True) + "\n"
    with LOG_LOCK:
        with open(path, "a", encoding="ascii") as log:
            log.write(line)
            log.flush()


def read_script(path):
    global LAST_SCRIPT
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
        script = json.loads(text)
    except (OSError, ValueError):
        text, script = "", {}
    with COUNT_LOCK:
        # A changed script starts its lists of answers again from the first.
        if text != LAST_SCRIPT:
            LAST_SCRIPT = text
            COUNTS.clear()
    return script if isinstance(script, dict) else {}


def match(script, path):
    if path in script:
        return path
    best = None
    for key in script:
        if key.endswith("*") and path.startswith(key[:-1]):
            if best is None or len(key) > len(best):
                best = key
    return best


def pick(script, key):
    answer = script[key]
    if isinstance(answer, list):
        with COUNT_LOCK:
            n = COUNTS.get(key, 0)
            COUNTS[key] = n + 1
        if not answer:
            return {}
        answer = answer[min(n, len(answer) - 1)]
    return answer if isinstance(answer, dict) else {}


class ClientGone(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService/1"
    sys_version = ""

    def setup(self):
        self.tls_ok = True
        if self.server.context is not None:
            self.request.settimeout(30)
            try:
                self.request = self.server.context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.tls_ok = False
                write_log(self.server.log_path, {"event": "tls-failed", "time": time.time(),
                                                 "error": str(error), "port": self.server.port})
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        if self.tls_ok:
            super().handle()

    def log_message(self, *args):
        pass

    def substitute(self, value):
        info = self.server.info
        return (str(value).replace("{port}", str(info["port"]))
                .replace("{plain_port}", str(info["plain_port"]))
                .replace("{host}", info["host"]))

    def answer_body(self, answer):
        if "body_hex" in answer:
            body = bytes.fromhex(answer["body_hex"])
        else:
            body = str(answer.get("body", "")).encode("utf-8")
        return body * int(answer.get("repeat", 1))

    def send_raw(self, data):
        try:
            self.wfile.write(data)
        except OSError as error:
            raise ClientGone() from error

    def stall(self):
        # Sends nothing more; ends when the client closes or gives up.
        deadline = time.time() + STALL_LIMIT_S
        while time.time() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return
                except (OSError, ssl.SSLError):
                    return

    def serve(self):
        start = time.time()
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length > 0:
            self.rfile.read(length)
        script = read_script(self.server.script_path)
        key = match(script, self.path)
        answer = pick(script, key) if key is not None else {"status": 404, "body": "not scripted\n"}
        status = int(answer.get("status", 200))
        entry = {"event": "request", "start": start, "method": self.command, "path": self.path,
                 "version": self.request_version, "tls": self.server.context is not None,
                 "headers": [[k, v] for k, v in self.headers.items()], "body_length": length,
                 "status": status, "outcome": "sent", "port": self.server.port}
        try:
            self.reply(answer, status, entry)
        except ClientGone:
            entry["outcome"] = "client-gone"
            self.close_connection = True
        entry["end"] = time.time()
        write_log(self.server.log_path, entry)

    def reply(self, answer, status, entry):
        delay = float(answer.get("delay_ms", 0)) / 1000.0
        if delay > 0:
            time.sleep(delay)
        body = self.answer_body(answer)
        endless = bool(answer.get("endless", False))
        chunked = endless or bool(answer.get("chunked", False))
        send_bytes = answer.get("send_bytes")
        cut = send_bytes is not None and int(send_bytes) < len(body)
        self.send_response_only(status)
        self.send_header("Date", self.date_time_string())
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, self.substitute(value))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        if answer.get("close", False) or cut:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.flush_headers_raw()
        if endless:
            part = b"%x\r\n%s\r\n" % (len(body), body)
            while True:
                self.send_raw(part)
        sent = body[:int(send_bytes)] if cut else body
        if chunked:
            for i in range(0, len(sent), 4096):
                part = sent[i:i + 4096]
                self.send_raw(b"%x\r\n%s\r\n" % (len(part), part))
            if not cut:
                self.send_raw(b"0\r\n\r\n")
        else:
            self.send_raw(sent)
        if cut:
            entry["outcome"] = "cut"
            if answer.get("then", "close") == "stall":
                self.stall()

    def flush_headers_raw(self):
        self.send_raw(b"".join(self._headers_buffer) + b"\r\n")
        self._headers_buffer = []

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, context, info, script_path, log_path):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.context = context
        self.info = info
        self.script_path = script_path
        self.log_path = log_path
        self.port = self.server_address[1]

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description="Local fake of the update service.")
    parser.add_argument("--certs", required=True)
    parser.add_argument("--cert", default="server")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plain-port", type=int, default=None)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, args.cert + ".pem"),
                            os.path.join(args.certs, args.cert + ".key"))
    context.set_alpn_protocols(["http/1.1"])

    info = {"host": args.host, "port": None, "plain_port": None}
    servers = [Server((args.host, args.port), context, info, args.script, args.log)]
    info["port"] = servers[0].port
    if args.plain_port is not None:
        servers.append(Server((args.host, args.plain_port), None, info, args.script, args.log))
        info["plain_port"] = servers[1].port

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": info["port"], "plain_port": info["plain_port"]}), flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
