"""Answers whose bodies are slow, endless or large, for the tests of the HTTP
file kind and the HTTP command. Every route takes any method and ignores
Range; byte i of a body is i % 251.

  A name may follow a route's path ("/trickle/clip.bin"); it changes nothing.

  /trickle?every_ms=M&piece=P&total=T
                                 200, P bytes (default 1) every M ms
                                 (default 500), T bytes in all (default:
                                 without end)
  /endless?piece=P&pause_ms=M    200, pieces of P bytes (default 65536) as
                                 fast as they go (M ms apart, default 0),
                                 without end
  /big/<n>                       200 with n bytes, Content-Length n
  /slow-redirect/<k>/<rest>?wait_ms=M
                                 waits M ms (default 500), then 302 to
                                 /slow-redirect/<k-1>/<rest> (at 0: /big/<rest>)
  /_handed                       bytes of the last /big answer handed to the
                                 connection so far (a client that stops
                                 reading holds it near the socket buffers)
  /_count                        how many requests came (all but /_count)
"""

import threading
import time

from flask import Flask, Response, request

import serverlib

app = Flask(__name__)
METHODS = ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"]
PERIOD = bytes(range(251))
lock = threading.Lock()
seen = [0]
handed = [0]


@app.before_request
def count():
    if not request.path.startswith(("/_count", "/_handed", serverlib.HARNESS_PREFIX)):
        request.get_data()
        with lock:
            seen[0] += 1


def pattern(first, n):
    """n bytes of the pattern from offset first."""
    start = first % 251
    reps = (start + n) // 251 + 1
    return (PERIOD * reps)[start:start + n]


def number(name, default):
    return int(request.args.get(name, default))


@app.route("/trickle", methods=METHODS, defaults={"name": ""})
@app.route("/trickle/<path:name>", methods=METHODS)
def trickle(name):
    every = number("every_ms", 500) / 1000.0
    piece = number("piece", 1)
    total = number("total", -1)

    def stream():
        sent = 0
        while total < 0 or sent < total:
            take = piece if total < 0 else min(piece, total - sent)
            yield pattern(sent, take)
            sent += take
            time.sleep(every)

    return Response(stream(), mimetype="application/octet-stream")


@app.route("/endless", methods=METHODS, defaults={"name": ""})
@app.route("/endless/<path:name>", methods=METHODS)
def endless(name):
    piece = number("piece", 65536)
    pause = number("pause_ms", 0) / 1000.0
    block = pattern(0, piece - piece % 251 if piece >= 251 else piece)

    def stream():
        while True:
            yield block
            if pause > 0:
                time.sleep(pause)

    return Response(stream(), mimetype="application/octet-stream")


@app.route("/big/<int:n>", methods=METHODS, defaults={"name": ""})
@app.route("/big/<int:n>/<path:name>", methods=METHODS)
def big(n, name):
    chunk = 251 * 4096

    def stream():
        sent = 0
        whole = pattern(0, chunk)
        handed[0] = 0
        while sent < n:
            take = min(chunk, n - sent)
            sent += take
            with lock:
                handed[0] = sent
            yield whole[:take]

    resp = Response(stream(), mimetype="application/octet-stream")
    resp.headers["Content-Length"] = str(n)
    return resp


@app.route("/slow-redirect/<int:k>/<path:rest>", methods=METHODS)
def slow_redirect(k, rest):
    time.sleep(number("wait_ms", 500) / 1000.0)
    _, query = serverlib.raw_target(request.environ)
    target = ("/slow-redirect/%d/%s" % (k - 1, rest)) if k > 0 else "/big/" + rest
    return Response("", status=302, headers={"Location": target + ("?" + query if query else "")})


@app.get("/_handed")
def get_handed():
    with lock:
        return str(handed[0])


@app.get("/_count")
def get_count():
    with lock:
        return str(seen[0])


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
