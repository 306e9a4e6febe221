"""Records requests as received, answers scripted statuses, redirect chains
and version documents.

    http_recorder_server.py --port P [--cert C --key K]

ANY  /rec/<path>[?status=N&body=TEXT]
                   recorded; answers N (default 200) with TEXT (default
                   "got <METHOD> <n> bytes"); 204 and 304 carry no body
ANY  /redirect/<n>[?code=C]
                   n > 0: C (default 302) to /redirect/<n-1> with the same
                   query; n = 0: 200 "end of chain"
ANY  /goto?url=U[&code=C]
                   C (default 302) to U
GET  /versions.json, /<site>/versions.json
                   the document posted for that site, as application/json;
                   406 unless the request's Accept takes application/json
GET  /_test/count  how many requests were recorded (all but /_test/)
GET  /_test/request/<i>/<method|path|query|body>, /_test/request/<i>/header/<name>
                   one part of the i-th request (negative: from the end) as
                   received; 404 for a header it did not carry
POST /_test/document?site=S  the body becomes the site's versions.json
"""

import threading

from flask import Flask, Response, request

import serverlib

app = Flask(__name__)
lock = threading.Lock()
log = []
documents = {}

METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"]


@app.before_request
def record():
    path, query = serverlib.raw_target(request.environ)
    if path.startswith(("/_test/", serverlib.HARNESS_PREFIX)):
        return None
    body = request.get_data(cache=True)
    with lock:
        log.append({"method": request.method, "path": path, "query": query,
                    "headers": [[k, v] for k, v in request.headers.items()],
                    "body": body})
    return None


@app.route("/rec/<path:rest>", methods=METHODS)
def rec(rest):
    status = int(request.args.get("status", "200"))
    body = request.args.get("body", "got %s %d bytes" % (request.method, len(request.get_data(cache=True))))
    if status in (204, 304):
        body = ""
    return Response(body, status=status, mimetype="text/plain")


@app.route("/redirect/<int:n>", methods=METHODS)
def redirect_chain(n):
    if n <= 0:
        return Response("end of chain", mimetype="text/plain")
    _, query = serverlib.raw_target(request.environ)
    target = "/redirect/%d" % (n - 1) + ("?" + query if query else "")
    return Response("", status=int(request.args.get("code", "302")), headers={"Location": target})


@app.route("/goto", methods=METHODS)
def goto():
    return Response("", status=int(request.args.get("code", "302")), headers={"Location": request.args["url"]})


def accepts_json():
    if not request.headers.get("Accept"):
        return True  # no Accept line takes anything
    return any(kind in ("application/json", "application/*", "*/*") for kind, _ in request.accept_mimetypes)


@app.get("/versions.json", defaults={"site": ""})
@app.get("/<site>/versions.json")
def versions(site):
    if not accepts_json():
        return Response("only application/json here\n", status=406)
    with lock:
        document = documents.get(site)
    if document is None:
        return Response("no document\n", status=404)
    return Response(document, mimetype="application/json")


def entry(i):
    with lock:
        return log[i] if -len(log) <= i < len(log) else None


@app.get("/_test/count")
def count():
    with lock:
        return str(len(log))


@app.get("/_test/request/<int(signed=True):i>/<part>")
def request_part(i, part):
    e = entry(i)
    if e is None or part not in ("method", "path", "query", "body"):
        return Response("no such request or part\n", status=404)
    value = e[part]
    return Response(value if isinstance(value, bytes) else value.encode("utf-8"), mimetype="application/octet-stream")


@app.get("/_test/request/<int(signed=True):i>/header/<name>")
def request_header(i, name):
    e = entry(i)
    values = [v for k, v in (e["headers"] if e else []) if k.lower() == name.lower()]
    if not values:
        return Response("no such header\n", status=404)
    return Response(values[0], mimetype="text/plain")


@app.post("/_test/document")
def set_document():
    with lock:
        documents[request.args.get("site", "")] = request.get_data()
    return "stored\n"


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
