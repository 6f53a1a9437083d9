#!/usr/bin/env python3
"""HTTPS servers on the loopback address for the download tests.

`start` makes a test authority and certificates with the openssl command, starts the servers in
a background process and returns once they listen; `stop` ends that process. The tests find the
ports and the authority in <folder>/server.json.

Servers:
  main        certificate from the test authority for 127.0.0.1; the first path segment picks
              the answer (see ANSWERS)
  rogue       the same answers, certificate from an authority nobody trusts
  wrong_name  certificate from the test authority, but for another host name
  silent      accepts connections and never says a word (not even the TLS handshake)
  closed      a port that is bound but not listening: connections are refused
"""

import argparse
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

# The whole background process ends by itself after this long, should nobody stop it.
LIFETIME_SECONDS = 30 * 60

HTML = b"<!DOCTYPE html><html><body><h1>Not found</h1><p>Nothing to see.</p></body></html>\n"
# Code page 932 text with every kind of line end, to show they are kept as received.
MIXED_LINE_ENDS = (
    "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/1,元日\n2027/1/11,成人の日\r"
    "2027/2/11,建国記念の日\r\n"
).encode("cp932")
NOT_CSV = b"Just a sentence, and no date in it.\nAnother line.\n"
UNDECODABLE = b"\x82\xa0\xff\xfe\x00\x85\x40 2027/1/1 \xfd\xfc"


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    def authority(name, common_name):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-keyout", f"{folder}/{name}.key", "-out", f"{folder}/{name}.pem", "-days", "30",
             "-subj", f"/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])

    def server(name, issuer, host_names):
        names = ",".join(host_names)
        extensions = f"{folder}/{name}.ext"
        with open(extensions, "w") as out:
            out.write(f"subjectAltName={names}\n"
                      "basicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n")
        common_name = host_names[0].split(":", 1)[1]
        run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-keyout", f"{folder}/{name}.key", "-out", f"{folder}/{name}.csr",
             "-subj", f"/CN={common_name}"])
        run(["openssl", "x509", "-req", "-in", f"{folder}/{name}.csr", "-sha256",
             "-CA", f"{folder}/{issuer}.pem", "-CAkey", f"{folder}/{issuer}.key",
             "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30",
             "-extfile", extensions, "-out", f"{folder}/{name}.pem"])

    authority("authority", "Ormelin Test Authority")
    authority("rogue_authority", "Nobody Trusts Me")
    loopback = ["DNS:127.0.0.1", "IP:127.0.0.1", "DNS:localhost"]
    server("main", "authority", loopback)
    server("rogue", "rogue_authority", loopback)
    server("wrong_name", "authority", ["DNS:elsewhere.invalid"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fixture = b""
    stop_event = None

    def log_message(self, format, *args):
        pass

    def answer(self, status, body, content_type="text/csv", extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def stall(self):
        self.stop_event.wait(LIFETIME_SECONDS)

    def do_GET(self):
        scenario = self.path.strip("/").split("/", 1)[0]
        port = self.server.server_address[1]
        if scenario == "ok":
            self.answer(200, self.fixture)
        elif scenario == "mixed":
            self.answer(200, MIXED_LINE_ENDS)
        elif scenario == "notfound":
            self.answer(404, b"no such file\n", "text/plain")
        elif scenario == "servererror":
            self.answer(500, b"broken\n", "text/plain")
        elif scenario == "html":
            self.answer(200, HTML, "text/html")
        elif scenario == "empty":
            self.answer(200, b"")
        elif scenario == "notcsv":
            self.answer(200, NOT_CSV, "text/plain")
        elif scenario == "undecodable":
            self.answer(200, UNDECODABLE, "application/octet-stream")
        elif scenario == "redirect-https":
            self.answer(302, b"", "text/plain",
                        [("Location", "/ok/chosei/shukujitsu/syukujitsu.csv")])
        elif scenario == "redirect-http":
            self.answer(302, b"", "text/plain",
                        [("Location", f"http://127.0.0.1:{port}/ok/chosei/shukujitsu/syukujitsu.csv")])
        elif scenario == "redirect-loop":
            self.answer(302, b"", "text/plain", [("Location", self.path)])
        elif scenario == "huge":
            # Larger than any holiday file the client will take.
            size = 17 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Type", "text/csv")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            line = b"2027/1/1,x\r\n" * 4096
            sent = 0
            try:
                while sent < size:
                    chunk = line[: size - sent]
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                pass
        elif scenario == "stall":
            self.stall()
        elif scenario == "stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "text/csv")
            self.send_header("Content-Length", str(len(self.fixture)))
            self.end_headers()
            self.wfile.write(self.fixture[:100])
            self.wfile.flush()
            self.stall()
        else:
            self.answer(404, b"unknown scenario\n", "text/plain")


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context, handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.context = context

    def get_request(self):
        connection, address = self.socket.accept()
        # The handshake runs in the handler's thread, so a client that stalls in it holds up
        # nobody else.
        return self.context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # refused certificates and cut connections are what some tests are about


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{folder}/{name}.pem", f"{folder}/{name}.key")
    return context


def serve(folder, fixture):
    stop_event = threading.Event()
    Handler.fixture = open(fixture, "rb").read()
    Handler.stop_event = stop_event
    servers = {name: TlsServer(tls_context(folder, name), Handler)
               for name in ("main", "rogue", "wrong_name")}
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    held = []

    def keep_silent():
        while not stop_event.is_set():
            try:
                connection, _ = silent.accept()
                held.append(connection)
            except OSError:
                return

    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=keep_silent, daemon=True).start()

    def end(*_):
        stop_event.set()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    state = {name: server.server_address[1] for name, server in servers.items()}
    state.update(silent=silent.getsockname()[1], closed=closed.getsockname()[1],
                 authority=os.path.abspath(f"{folder}/authority.pem"), pid=os.getpid())
    temporary = f"{folder}/server.json.tmp"
    with open(temporary, "w") as out:
        json.dump(state, out)
    os.replace(temporary, f"{folder}/server.json")
    stop_event.wait(LIFETIME_SECONDS)
    os.remove(f"{folder}/server.json")


def stop(folder):
    try:
        with open(f"{folder}/server.json") as state:
            pid = json.load(state)["pid"]
    except (OSError, ValueError, KeyError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    for _ in range(100):
        if not os.path.exists(f"{folder}/server.json"):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.remove(f"{folder}/server.json")
    except FileNotFoundError:
        pass


def start(folder, fixture):
    stop(folder)
    os.makedirs(folder, exist_ok=True)
    make_certificates(folder)
    log = open(f"{folder}/server.log", "w")
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve",
                                "--folder", folder, "--fixture", fixture],
                               stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(f"{folder}/server.json"):
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.05)
    print(open(f"{folder}/server.log").read(), file=sys.stderr)
    print("the test servers did not start", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--folder", required=True)
    parser.add_argument("--fixture")
    arguments = parser.parse_args()
    if arguments.command == "start":
        return start(arguments.folder, arguments.fixture)
    if arguments.command == "serve":
        serve(arguments.folder, arguments.fixture)
        return 0
    stop(arguments.folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
