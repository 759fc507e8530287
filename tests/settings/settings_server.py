#!/usr/bin/env python3
"""Local settings service for the fetch tests.

Listens on 127.0.0.1 with four sockets and prints their ports on one line:
  trusted   HTTPS with a certificate signed by the test CA
  rogue     HTTPS with a certificate signed by a CA nobody trusts
  silent    accepts TCP connections and never sends a byte
  plain     plain HTTP, serving the same documents
GET /NAME answers with the file NAME of the document folder, with the status in
NAME.status if that file exists (200 otherwise). GET /trickle sends its headers and
then one byte every two seconds. The server exits when its standard input closes, so
it never outlives the test that started it.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def setup(self):
        super().setup()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(15)
            self.request.do_handshake()

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.lstrip("/")
        if name == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(30):
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(2)
            return
        path = os.path.join(self.server.folder, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        status = 200
        if os.path.isfile(path + ".status"):
            with open(path + ".status") as f:
                status = int(f.read().strip())
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder = folder
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            # The hand-shake runs in the handler's thread, so a slow client holds up nobody.
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # refused certificates and dropped clients are expected here


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def hold_silently(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rogue-cert", required=True)
    parser.add_argument("--rogue-key", required=True)
    args = parser.parse_args()

    trusted = Server(args.folder, tls_context(args.cert, args.key))
    rogue = Server(args.folder, tls_context(args.rogue_cert, args.rogue_key))
    plain = Server(args.folder, None)
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    for server in (trusted, rogue, plain):
        serve(server)
    threading.Thread(target=hold_silently, args=(silent,), daemon=True).start()

    print(trusted.server_address[1], rogue.server_address[1], silent.getsockname()[1],
          plain.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
