"""An HTTP server for the HTTP file kind's tests: what nginx cannot show.

Objects are generated: byte i of every object is i % 251.

  GET/HEAD /bytes/<n>/<name>       n bytes; single byte ranges (206 with
                                   Content-Range, 416 past the end)
  GET/HEAD /nohead/<n>/<name>      HEAD refused (405); GET as /bytes
  GET/HEAD /norange/<n>/<name>     Range ignored: always 200 with the whole object
  GET/HEAD /nototal/<n>/<name>     206 answers carry "bytes a-b/*"
  GET/HEAD /lower/<n>/<name>       header names in lower case
  GET/HEAD /deny-after-probe/<n>/<name>
                                   the first request is served; later ones get
                                   403 with an error document
  GET/HEAD /status/<code>/<name>   that status with an error document
  GET/HEAD /redirect/<k>/<rest>    302 to /redirect/<k-1>/<rest>, and at 0 to
                                   /<rest>; a Set-Cookie with a secret rides along
  GET/HEAD /redirect-to/<name>?to=<url>  302 to the given address
  PUT      /store/<name>           stores the body at the Content-Range start
                                   ("bytes a-b/*", b - a + 1 must be the body's
                                   length), or replaces the object without one
  POST/PATCH /store/<name>         answers the body's length and the method as
                                   JSON ({"length": 8, "method": "POST"}); with
                                   ?answer=none, 204 without a body
  GET      /_store/<name>          the stored bytes
  GET      /_log                   every request, one line each: method, path,
                                   Range, Content-Range, body length and whether
                                   an Authorization header came, tab-separated
"""

import json
import re

from flask import Flask, Response, request

import serverlib

app = Flask(__name__)
log = serverlib.RequestLog()
stores = {}
served = {}


@app.before_request
def record():
    path = serverlib.raw_target(request.environ)[0]
    if not path.startswith(("/_log", "/_store", serverlib.HARNESS_PREFIX)):
        log.record(request)


def body_of(n, first=0, last=None):
    last = n - 1 if last is None else last
    return bytes((i % 251) for i in range(first, last + 1))


def parse_range(n):
    """(first, last) of a single Range header, None without one, "bad" when
    it cannot be served."""
    header = request.headers.get("Range")
    if header is None:
        return None
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", header.strip())
    if not m:
        return "bad"
    first = int(m.group(1))
    last = int(m.group(2)) if m.group(2) else n - 1
    if first >= n or last < first:
        return "bad"
    return first, min(last, n - 1)


def serve(n, total="known", lower=False):
    rng = parse_range(n)
    headers = {"Accept-Ranges": "bytes"}
    if rng == "bad":
        headers["Content-Range"] = "bytes */%d" % n
        return make(416, b"", headers, lower)
    if rng is None:
        body = b"" if request.method == "HEAD" else body_of(n)
        headers["Content-Length"] = str(n)
        return make(200, body, headers, lower)
    first, last = rng
    headers["Content-Range"] = "bytes %d-%d/%s" % (first, last, n if total == "known" else "*")
    headers["Content-Length"] = str(last - first + 1)
    return make(206, b"" if request.method == "HEAD" else body_of(n, first, last), headers, lower)


def make(status, body, headers, lower=False):
    resp = Response(body, status=status)
    for name, value in headers.items():
        resp.headers[name.lower() if lower else name] = value
    if request.method == "HEAD" and "Content-Length" in headers:
        # Werkzeug would count the empty body.
        resp.headers["content-length" if lower else "Content-Length"] = headers["Content-Length"]
        resp.automatically_set_content_length = False
    return resp


@app.route("/bytes/<int:n>/<path:name>", methods=["GET", "HEAD"])
def plain(n, name):
    return serve(n)


@app.route("/nohead/<int:n>/<path:name>", methods=["GET", "HEAD"])
def nohead(n, name):
    if request.method == "HEAD":
        return Response("HEAD not allowed", status=405)
    return serve(n)


@app.route("/norange/<int:n>/<path:name>", methods=["GET", "HEAD"])
def norange(n, name):
    body = b"" if request.method == "HEAD" else body_of(n)
    return make(200, body, {"Content-Length": str(n)})


@app.route("/nototal/<int:n>/<path:name>", methods=["GET", "HEAD"])
def nototal(n, name):
    return serve(n, total="unknown")


@app.route("/lower/<int:n>/<path:name>", methods=["GET", "HEAD"])
def lower(n, name):
    return serve(n, lower=True)


@app.route("/deny-after-probe/<int:n>/<path:name>", methods=["GET", "HEAD"])
def deny_after_probe(n, name):
    served[name] = served.get(name, 0) + 1
    if served[name] > 1:
        return Response("<Error><Code>AccessDenied</Code></Error>" * 50, status=403, mimetype="application/xml")
    return serve(n)


@app.route("/status/<int:code>/<path:name>", methods=["GET", "HEAD"])
def status(code, name):
    return Response("<Error><Code>%d</Code><Message>refused</Message></Error>" % code, status=code)


@app.route("/redirect/<int:k>/<path:rest>", methods=["GET", "HEAD"])
def redirect_chain(k, rest):
    target = "/redirect/%d/%s" % (k - 1, rest) if k > 0 else "/" + rest
    resp = Response("", status=302)
    resp.headers["Location"] = target
    resp.headers["Set-Cookie"] = "session=cookie-secret-%d" % k
    return resp


@app.route("/redirect-to/<path:name>", methods=["GET", "HEAD"])
def redirect_to(name):
    resp = Response("", status=302)
    resp.headers["Location"] = request.args["to"]
    return resp


@app.route("/store/<path:name>", methods=["PUT", "POST", "PATCH"])
def store(name):
    body = request.get_data()
    if request.method != "PUT":
        if request.args.get("answer") == "none":
            return Response("", status=204)
        return Response(json.dumps({"length": len(body), "method": request.method}), mimetype="application/json")
    header = request.headers.get("Content-Range")
    data = stores.get(name, b"")
    if header is None:
        stores[name] = body
        return Response("", status=201)
    m = re.fullmatch(r"bytes (\d+)-(\d+)/(\*|\d+)", header.strip())
    if not m or int(m.group(2)) - int(m.group(1)) + 1 != len(body):
        return Response("bad Content-Range", status=400)
    first = int(m.group(1))
    if first > len(data):
        return Response("gap", status=416)
    stores[name] = data[:first] + body + data[first + len(body):]
    return Response("", status=204)


@app.get("/_store/<path:name>")
def stored(name):
    if name not in stores:
        return Response("", status=404)
    return Response(stores[name], mimetype="application/octet-stream")


@app.get("/_log")
def get_log():
    lines = []
    for e in log.entries():
        headers = {name.lower(): value for name, value in e["headers"]}
        fields = [e["method"], e["path"], headers.get("range", "-"), headers.get("content-range", "-"),
                  str(e["body_length"]), "auth" if "authorization" in headers else "-"]
        lines.append("\t".join(fields) + "\n")
    return Response("".join(lines), mimetype="text/plain")


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
