"""Shared pieces of our Flask test servers: command line, TLS, request log.

The C++ harness (harness.h) starts each server as

    python3 <script> --port P [--cert FILE --key FILE] [extra arguments]

and waits until GET /_harness/ready answers. A server script:

    import serverlib
    from flask import Flask

    app = Flask(__name__)
    requests_seen = serverlib.RequestLog(app)   # optional: logs every request

    @app.get("/thing")
    def thing(): ...

    if __name__ == "__main__":
        args = serverlib.parse_args(lambda p: p.add_argument("--token"))
        serverlib.run(app, args)

Servers listen on 127.0.0.1 only. Werkzeug's server closes the connection
after every answer (no keep-alive).
"""

import argparse
import os
import ssl
import threading
import time

from werkzeug.serving import run_simple

# Paths of the harness itself; never logged.
HARNESS_PREFIX = "/_harness/"


def parse_args(add_arguments=None, argv=None):
    """--port, --cert and --key, plus what add_arguments(parser) adds."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", help="server certificate (PEM); HTTPS when given")
    parser.add_argument("--key", help="its private key (PEM)")
    if add_arguments is not None:
        add_arguments(parser)
    args = parser.parse_args(argv)
    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    return args


def server_tls_context(args):
    """The TLS context for --cert/--key, or None for plain HTTP."""
    if not args.cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    return context


def client_tls_context():
    """For servers that call other servers: verifies them against the test CA
    (CURL_CA_BUNDLE, set by the harness) and checks host names."""
    return ssl.create_default_context(cafile=os.environ.get("CURL_CA_BUNDLE") or None)


def raw_target(environ):
    """The request target exactly as the client sent it, split into
    (path, query) at the first '?'; no percent-decoding, no slash merging."""
    raw = environ.get("RAW_URI") or environ.get("REQUEST_URI") or environ.get("PATH_INFO", "/")
    # Werkzeug hands the target over as UTF-8 of the Latin-1 reading of the
    # bytes; undo both to get the bytes' own text.
    try:
        raw = raw.encode("latin-1").decode("utf-8").encode("latin-1").decode("utf-8", "surrogateescape")
    except (UnicodeEncodeError, UnicodeDecodeError):
        pass
    path, _, query = raw.partition("?")
    return path, query


class RequestLog:
    """A thread-safe list of the requests a server received (not those
    under skip_prefixes). With app given, every request is recorded."""

    def __init__(self, app=None, skip_prefixes=(HARNESS_PREFIX,)):
        self._lock = threading.Lock()
        self._entries = []
        self._skip = tuple(skip_prefixes)
        if app is not None:
            app.before_request(self._record_current)

    def skipped(self, path):
        return path.startswith(self._skip)

    def record(self, request, body_length=None, **extra):
        path, query = raw_target(request.environ)
        if body_length is None:
            body_length = len(request.get_data(cache=True))
        entry = {
            "method": request.method,
            "path": path,
            "query": query,
            "headers": [[name, value] for name, value in request.headers.items()],
            "body_length": body_length,
            "time": time.time(),
        }
        entry.update(extra)
        with self._lock:
            self._entries.append(entry)
        return entry

    def entries(self):
        with self._lock:
            return list(self._entries)

    def clear(self):
        with self._lock:
            self._entries.clear()

    def _record_current(self):
        from flask import request

        if not self.skipped(raw_target(request.environ)[0]):
            self.record(request)


def add_ready_route(app):
    if "_harness_ready" not in app.view_functions:
        app.add_url_rule(HARNESS_PREFIX + "ready", "_harness_ready", lambda: "ready\n")


def run(app, args):
    """Serves app on 127.0.0.1:args.port, one thread per connection."""
    add_ready_route(app)
    run_simple(
        "127.0.0.1",
        args.port,
        app,
        threaded=True,
        ssl_context=server_tls_context(args),
        use_reloader=False,
        use_debugger=False,
    )
