"""A Cloud Storage JSON API server for the tests: object metadata, media
downloads with byte ranges, resumable uploads and object listings, held in
memory.

It keeps to the public JSON API documentation and refuses what the service
refuses:

- every /storage and /upload request needs "Authorization: Bearer <token>"
  with the token given by --token (401 otherwise); the session address of a
  resumable upload is its own credential, but a wrong bearer there is 401 too;
- object names in a path are one percent-encoded segment: an unescaped "/"
  after /o/ names no object (404);
- an upload chunk "bytes a-b/*" is taken only when a equals the bytes
  persisted, the body holds exactly b-a+1 bytes and that length is a
  multiple of 262,144 (400 otherwise); it answers 308 with
  "Range: bytes=0-<last persisted>" (no Range while nothing is persisted);
- "bytes a-b/T" with b+1 == T completes the object (200 with its metadata);
  "bytes */T" completes it when T bytes are persisted and otherwise answers
  308 with the persisted range, as does "bytes */*"; a completed session
  answers 200 with the object to every later request.

Control endpoints under /_gcs/ (never logged):
  POST /_gcs/reset            forget objects, sessions, faults and the log
  POST /_gcs/faults           JSON switches, merged into the current ones:
      {"no_location": true}         session start answers 200 without Location
      {"start_status": 403}         session start answers that status
      {"chunk_status": [k, 503]}    the k-th PUT to a session (1-based, status
                                    requests included) answers that status
                                    and persists nothing
      {"short_308": k}              the k-th PUT, an open-ended chunk, persists only half of
                                    its bytes (in 256 KiB units) and says so
      {"complete_on": k}            the k-th PUT completes the object with the
                                    bytes persisted before it (200)
      {"size_as_number": true}      metadata gives "size" as a JSON number
      {"max_results": n}            listing pages hold at most n entries
  PUT  /_gcs/object/<bucket>?name=N   store an object (body as content)
  GET  /_gcs/log              the request log, one line per request

An object's MD5 is taken as its bytes arrive (a session hashes each chunk it
persists), so that no request does work in proportion to the whole object
except a download of it: a metadata request costs what the service's does.
"""

import base64
import hashlib
import json
import threading
import urllib.parse
import uuid

from flask import Flask, Response, request

import serverlib

CHUNK_QUANTUM = 262144

app = Flask(__name__)
log = serverlib.RequestLog(skip_prefixes=(serverlib.HARNESS_PREFIX, "/_gcs/"))
lock = threading.Lock()
objects = {}  # (bucket, name) -> {"data": bytes-like, "md5": base64 text, "generation": int}
sessions = {}  # upload id -> {"bucket", "name", "data": bytearray, "md5": hash of data, "done": object or None}
faults = {}
counters = {"chunk_puts": 0, "generation": 1}
settings = {"token": None}


@app.before_request
def record_request():
    path = serverlib.raw_target(request.environ)[0]
    if log.skipped(path):
        return None
    # The body length comes from the header: the handlers read the body
    # themselves, and large uploads are not read twice.
    log.record(request, body_length=request.content_length or 0)
    return None


def error(status, message):
    body = {"error": {"code": status, "message": message, "errors": [{"message": message}]}}
    return Response(json.dumps(body), status=status, mimetype="application/json")


def check_bearer(required=True):
    """None when the request may go on, else the refusal."""
    header = request.headers.get("Authorization")
    if header is None:
        return error(401, "Anonymous caller does not have access.") if required else None
    if header != "Bearer " + settings["token"]:
        return error(401, "Invalid Credentials")
    return None


def md5_text(digest):
    return base64.b64encode(digest).decode()


def object_resource(bucket, name, entry):
    size = len(entry["data"])
    return {
        "kind": "storage#object",
        "id": "%s/%s/%d" % (bucket, name, entry["generation"]),
        "name": name,
        "bucket": bucket,
        "generation": str(entry["generation"]),
        "contentType": "application/octet-stream",
        "size": size if faults.get("size_as_number") else str(size),
        "md5Hash": entry["md5"],
    }


def raw_object_segment(prefix_len):
    """The percent-decoded object name of a path /storage/v1/b/B/o/NAME, or
    None when NAME is not one segment."""
    raw_path = serverlib.raw_target(request.environ)[0]
    parts = raw_path.split("/")
    # ["", "storage", "v1", "b", bucket, "o", name]
    if len(parts) != prefix_len + 1 or parts[5] != "o" or parts[prefix_len] == "":
        return None, None
    return urllib.parse.unquote(parts[4]), urllib.parse.unquote(parts[prefix_len])


@app.get("/storage/v1/b/<bucket>/o/<path:rest>")
def get_object(bucket, rest):
    refusal = check_bearer()
    if refusal is not None:
        return refusal
    bucket, name = raw_object_segment(6)
    if name is None:
        return error(404, "Not Found")
    with lock:
        entry = objects.get((bucket, name))
    if entry is None:
        return error(404, "No such object: %s/%s" % (bucket, name))
    alt = request.args.get("alt", "json")
    if alt == "json":
        return Response(json.dumps(object_resource(bucket, name, entry)), mimetype="application/json")
    if alt != "media":
        return error(400, "Invalid alt")
    data = entry["data"]
    total = len(data)
    first, last, status = 0, total - 1, 200
    header = request.headers.get("Range")
    if header is not None:
        spec = header.strip()
        if not spec.startswith("bytes=") or "," in spec:
            return error(400, "Invalid Range")
        a, _, b = spec[6:].partition("-")
        try:
            first = int(a)
            last = int(b) if b else total - 1
        except ValueError:
            return error(400, "Invalid Range")
        if first >= total or last < first:
            response = Response("Requested range not satisfiable", status=416)
            response.headers["Content-Range"] = "bytes */%d" % total
            return response
        last = min(last, total - 1)
        status = 206
    view = memoryview(data)[first : last + 1]

    def stream():
        step = 1 << 20
        for at in range(0, len(view), step):
            yield bytes(view[at : at + step])

    response = Response(stream(), status=status, mimetype="application/octet-stream")
    response.headers["Content-Length"] = str(last - first + 1)
    if status == 206:
        response.headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, total)
    return response


@app.get("/storage/v1/b/<bucket>/o")
def list_objects(bucket):
    refusal = check_bearer()
    if refusal is not None:
        return refusal
    prefix = request.args.get("prefix", "")
    delimiter = request.args.get("delimiter")
    token = request.args.get("pageToken")
    try:
        limit = int(request.args.get("maxResults", "1000"))
    except ValueError:
        return error(400, "Invalid maxResults")
    if limit <= 0:
        return error(400, "Invalid maxResults")
    limit = min(limit, 1000, faults.get("max_results", 1000))
    after = ""
    if token:
        try:
            after = base64.urlsafe_b64decode(token.encode()).decode()
        except (ValueError, UnicodeDecodeError):
            return error(400, "Invalid pageToken")
    with lock:
        names = sorted(n for (b, n) in objects if b == bucket and n.startswith(prefix))
        entries = []  # (key, kind, value), in name order, prefixes once
        seen = set()
        for name in names:
            if delimiter:
                cut = name.find(delimiter, len(prefix))
                if cut >= 0:
                    folder = name[: cut + len(delimiter)]
                    if folder not in seen:
                        seen.add(folder)
                        entries.append((folder, "prefix", folder))
                    continue
            entries.append((name, "item", object_resource(bucket, name, objects[(bucket, name)])))
    entries = [e for e in entries if e[0] > after]
    page, rest = entries[:limit], entries[limit:]
    body = {"kind": "storage#objects"}
    items = [e[2] for e in page if e[1] == "item"]
    prefixes = [e[2] for e in page if e[1] == "prefix"]
    if items:
        body["items"] = items
    if prefixes:
        body["prefixes"] = prefixes
    if rest:
        body["nextPageToken"] = base64.urlsafe_b64encode(page[-1][0].encode()).decode()
    return Response(json.dumps(body), mimetype="application/json")


@app.post("/upload/storage/v1/b/<bucket>/o")
def start_upload(bucket):
    refusal = check_bearer()
    if refusal is not None:
        return refusal
    if request.args.get("uploadType") != "resumable":
        return error(400, "uploadType must be resumable here")
    name = request.args.get("name")
    if not name:
        return error(400, "Required parameter: name")
    status = faults.get("start_status")
    if status:
        return error(status, "The caller does not have storage.objects.create access")
    upload_id = uuid.uuid4().hex
    with lock:
        sessions[upload_id] = {"bucket": bucket, "name": name, "data": bytearray(), "md5": hashlib.md5(), "done": None}
    response = Response("", status=200)
    if not faults.get("no_location"):
        query = urllib.parse.urlencode({"uploadType": "resumable", "name": name, "upload_id": upload_id})
        response.headers["Location"] = "%s/upload/storage/v1/b/%s/o?%s" % (
            request.host_url.rstrip("/"),
            urllib.parse.quote(bucket, safe=""),
            query,
        )
    return response


def persisted_answer(session):
    response = Response("", status=308)
    if session["data"]:
        response.headers["Range"] = "bytes=0-%d" % (len(session["data"]) - 1)
    return response


def persist(session, chunk):
    session["data"] += chunk
    session["md5"].update(chunk)


def finish(session):
    entry = {"data": session["data"], "md5": md5_text(session["md5"].digest()), "generation": counters["generation"]}
    counters["generation"] += 1
    objects[(session["bucket"], session["name"])] = entry
    session["done"] = object_resource(session["bucket"], session["name"], entry)
    return Response(json.dumps(session["done"]), status=200, mimetype="application/json")


@app.put("/upload/storage/v1/b/<bucket>/o")
def upload_chunk(bucket):
    refusal = check_bearer(required=False)
    if refusal is not None:
        return refusal
    upload_id = request.args.get("upload_id")
    body = request.get_data()
    with lock:
        session = sessions.get(upload_id)
        if session is None or session["bucket"] != bucket:
            return error(404, "No such upload session")
        if session["done"] is not None:
            return Response(json.dumps(session["done"]), status=200, mimetype="application/json")
        counters["chunk_puts"] += 1
        k = counters["chunk_puts"]
        fault = faults.get("chunk_status")
        if fault and fault[0] == k:
            return error(fault[1], "Backend Error")
        if faults.get("complete_on") == k:
            return finish(session)
        spec = request.headers.get("Content-Range", "")
        if not spec.startswith("bytes "):
            return error(400, "Invalid Content-Range")
        span, _, total_text = spec[6:].partition("/")
        try:
            total = None if total_text == "*" else int(total_text)
        except ValueError:
            return error(400, "Invalid Content-Range")
        persisted = len(session["data"])
        if span == "*":
            if body:
                return error(400, "A status request carries no body")
            if total is not None and total == persisted:
                return finish(session)
            if total is not None and total < persisted:
                return error(400, "Total below the bytes persisted")
            return persisted_answer(session)
        a, _, b = span.partition("-")
        try:
            first, last = int(a), int(b)
        except ValueError:
            return error(400, "Invalid Content-Range")
        if first != persisted:
            return error(400, "Chunk starts at %d; %d bytes are persisted" % (first, persisted))
        if last < first or len(body) != last - first + 1:
            return error(400, "Chunk length differs from its Content-Range")
        if total is None:
            if len(body) % CHUNK_QUANTUM != 0:
                return error(400, "Chunk length is not a multiple of 262144")
            if faults.get("short_308") == k:
                keep = (len(body) // 2) // CHUNK_QUANTUM * CHUNK_QUANTUM
                persist(session, memoryview(body)[:keep])
            else:
                persist(session, body)
            return persisted_answer(session)
        if last + 1 != total:
            return error(400, "Final chunk does not end at the total")
        persist(session, body)
        return finish(session)


@app.post("/_gcs/reset")
def reset():
    with lock:
        objects.clear()
        sessions.clear()
        faults.clear()
        counters["chunk_puts"] = 0
    log.clear()
    return "ok\n"


@app.post("/_gcs/faults")
def set_faults():
    switches = request.get_json(force=True)
    known = {"complete_on", "no_location", "start_status", "chunk_status", "short_308", "size_as_number", "max_results"}
    if not isinstance(switches, dict) or not set(switches) <= known:
        return error(400, "unknown fault switch")
    with lock:
        faults.update(switches)
    return "ok\n"


@app.put("/_gcs/object/<bucket>")
def put_object(bucket):
    name = request.args.get("name")
    if not name:
        return error(400, "name required")
    data = request.get_data()
    digest = md5_text(hashlib.md5(data).digest())
    with lock:
        objects[(bucket, name)] = {"data": data, "md5": digest, "generation": counters["generation"]}
        counters["generation"] += 1
    return "ok\n"


@app.get("/_gcs/log")
def get_log():
    """One line per request: method, raw path, raw query, then the
    Authorization, Content-Range and Range headers ("-" when absent) and the
    body length, separated by tabs."""
    lines = []
    for entry in log.entries():
        headers = {name.lower(): value for name, value in entry["headers"]}
        fields = [entry["method"], entry["path"], entry["query"] or "-"]
        fields += [headers.get(h, "-") for h in ("authorization", "content-range", "range")]
        fields.append(str(entry["body_length"]))
        lines.append("\t".join(fields) + "\n")
    return Response("".join(lines), mimetype="text/plain")


if __name__ == "__main__":
    args = serverlib.parse_args(lambda p: p.add_argument("--token", required=True))
    settings["token"] = args.token
    serverlib.run(app, args)
