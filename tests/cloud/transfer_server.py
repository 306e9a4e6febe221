#!/usr/bin/env python3
"""Loopback HTTP and HTTPS server for the connection-option tests.

Usage: transfer_server.py CERT KEY
Prints "PORTS <http> <https>" once both listen on 127.0.0.1. Every handler
ends within a bounded time; the test stops the process by its id.
"""
import http.server
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/ok":
            self.send_body(200, b"hello", [("X-Test-Header", " Mixed Case ")])
        elif self.path.startswith("/redirect/"):
            n = int(self.path.rsplit("/", 1)[1])
            if n <= 0:
                self.send_body(200, b"end")
            else:
                self.send_body(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        elif self.path == "/stall":
            # One byte of ten, then silence (bounded).
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(20)
        elif self.path == "/slow":
            # Ten bytes over three seconds: slow, never stalled.
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            for _ in range(10):
                self.wfile.write(b"s")
                self.wfile.flush()
                time.sleep(0.3)
        elif self.path.startswith("/body/"):
            # /body/<status>/<length>: that many bytes "0123456789..." with
            # the status, a Content-Range and a Location.
            _, _, status, length = self.path.split("/")
            n = int(length)
            body = bytes(ord("0") + i % 10 for i in range(n))
            self.send_body(int(status), body,
                           [("Content-Range", "bytes 0-%d/%d" % (max(n - 1, 0), n + 1000)),
                            ("Location", "https://example.invalid/session/1")])
        else:
            self.send_body(404, b"")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    tls = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    for server in (plain, tls):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (plain.server_address[1], tls.server_address[1]), flush=True)
    # Bounded life even if the test never stops it.
    time.sleep(300)


if __name__ == "__main__":
    main()
