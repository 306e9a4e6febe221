"""A server of generated objects for block-read tests, over HTTP and as a
bare S3 endpoint, that logs when each body transfer began and ended.

Byte i of every object is i % 251. An object is named anywhere in the path
(so that "/bucket/..." keys of S3 requests work alike):

  .../obj/<n>/<name>          n bytes; single byte ranges (206)
  .../paced/<n>/<name>        the same, with a pause of PACE_S after each
                              64 KiB of a body, so that the time a transfer
                              takes is the server's and not the socket
                              buffers' (a 4 MiB body takes about 0.2 s)
  .../slow/<rate>/<n>/<name>  the same, but a ranged body of more than 1024
                              bytes goes out at <rate> bytes a second (at
                              most TRICKLE_LIMIT_S seconds, then the server
                              closes the connection short)
  GET /<bucket>?location      an empty LocationConstraint (us-east-1)
  GET  /_log                  every object GET so far, oldest first, one line
                              each: first and last byte asked for, start and
                              end of the body in seconds (monotonic; end -1
                              while it runs), bytes sent, and the outcome:
                              complete, gone (the client left), capped or
                              running; tab-separated
  POST /_reset                forgets the log
"""

import re
import threading
import time

from flask import Flask, Response, request

import serverlib

TRICKLE_LIMIT_S = 40
PACE_S = 0.003
CHUNK = 65536

app = Flask(__name__)
log_lock = threading.Lock()
log = []
patterns = {}


def pattern(n):
    """The first n bytes of the generated sequence (cached per size)."""
    with log_lock:
        got = patterns.get(n)
    if got is None:
        got = (bytes(range(251)) * (n // 251 + 1))[:n]
        with log_lock:
            patterns[n] = got
    return got


@app.get("/_log")
def get_log():
    with log_lock:
        entries = [dict(e) for e in log]
    lines = []
    for e in entries:
        end = e["end"] if e["end"] is not None else -1
        lines.append(f"{e['range'][0]}\t{e['range'][1]}\t{e['start']:.6f}\t{end:.6f}\t{e['sent']}\t{e['outcome']}\n")
    return Response("".join(lines), mimetype="text/plain")


@app.post("/_reset")
def reset():
    with log_lock:
        log.clear()
    return "ok\n"


OBJECT = re.compile(r"(?:^|/)(obj|paced|slow/(\d+))/(\d+)/[^/]+$")


def body(data, entry, rate, pace):
    """Yields data, a chunk at a time (a byte at a time when trickling),
    and records how the transfer ended."""
    outcome = "gone"
    try:
        if rate:
            deadline = time.monotonic() + TRICKLE_LIMIT_S
            for i in range(len(data)):
                if time.monotonic() >= deadline:
                    outcome = "capped"
                    return
                yield data[i : i + 1]
                entry["sent"] += 1
                time.sleep(1.0 / rate)
        else:
            for at in range(0, len(data), CHUNK):
                # The pause comes before a chunk, never after the last:
                # the end is logged as soon as the last byte went out.
                if pace and at > 0:
                    time.sleep(PACE_S)
                chunk = data[at : at + CHUNK]
                yield chunk
                entry["sent"] += len(chunk)
        outcome = "complete"
    finally:
        entry["end"] = time.monotonic()
        entry["outcome"] = outcome


@app.route("/<path:path>", methods=["GET", "HEAD"])
def serve(path):
    if "location" in request.args:
        return Response(
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/"></LocationConstraint>',
            mimetype="application/xml",
        )
    m = OBJECT.search(path)
    if not m:
        return Response("no such object\n", status=404)
    rate = int(m.group(2)) if m.group(2) else 0
    pace = m.group(1) == "paced"
    n = int(m.group(3))
    headers = {"Accept-Ranges": "bytes", "ETag": '"generated"', "Last-Modified": "Mon, 01 Jan 2024 00:00:00 GMT"}
    first, last, status = 0, n - 1, 200
    header = request.headers.get("Range")
    if header:
        r = re.fullmatch(r"bytes=(\d+)-(\d*)", header.strip())
        if not r or int(r.group(1)) >= n:
            return Response(status=416, headers={"Content-Range": f"bytes */{n}"})
        first = int(r.group(1))
        last = min(int(r.group(2)), n - 1) if r.group(2) else n - 1
        status = 206
        headers["Content-Range"] = f"bytes {first}-{last}/{n}"
    headers["Content-Length"] = str(last - first + 1)
    if request.method == "HEAD":
        return Response(status=status, headers=headers)
    data = pattern(n)[first : last + 1]
    entry = {"range": [first, last], "start": time.monotonic(), "end": None, "sent": 0, "outcome": "running"}
    with log_lock:
        log.append(entry)
    trickle = rate if status == 206 and len(data) > 1024 else 0
    return Response(body(data, entry, trickle, pace), status=status, headers=headers, direct_passthrough=True)


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
