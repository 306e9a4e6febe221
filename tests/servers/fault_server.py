"""A test server that answers with scripted faults and forwards the rest.

Control API (never logged, never forwarded):
  POST /_fault/script  {"rules": [rule, ...]}  replaces the rules
  GET  /_fault/log     every other request so far, oldest first
  POST /_fault/reset   forgets the rules and the log

A rule: {"method": "GET", "path_regex": "^/bucket/key", "query_regex": "uploads",
         "times": 2, "action": {...}}
Every field but "action" is optional; a missing "times" means no limit. The
first rule that matches a request and still has uses left acts on it. The
regexes are searched (re.search) in the raw path and the raw query string,
both exactly as the client sent them. Actions:
  {"status": 503, "headers": {...}, "body": "..."}  this answer
  {"stall_s": 5}             accept, send nothing for that long (at most 120 s), close
  {"close_after_bytes": N, "status": 200, "length": M, "headers": {...}, "body": "..."}
                             headers declaring Content-Length M, then N bytes of body
                             (the given body, padded with "x"), then close
  {"pass": true}             forward as if no rule had matched

A request that no rule takes goes to --upstream when one is given: method, raw
target, headers (Host as received) and body; the upstream's status, headers
and body come back as they are, the body streamed. Without an upstream the
answer is 404.
"""

import http.client
import json
import re
import socket
import threading
import time
import urllib.parse

from flask import Flask, Response, jsonify, request

import serverlib

MAX_STALL_S = 120
UPSTREAM_TIMEOUT_S = 300
CONTROL_PREFIX = "/_fault/"
# Headers that belong to one connection, not to the message.
HOP_BY_HOP = {
    "connection",
    "keep-alive",
    "proxy-connection",
    "proxy-authenticate",
    "proxy-authorization",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "expect",
}

app = Flask(__name__)
log = serverlib.RequestLog(skip_prefixes=(CONTROL_PREFIX, serverlib.HARNESS_PREFIX))
rules_lock = threading.Lock()
rules = []
upstream = None  # urllib.parse.SplitResult


class ScriptError(ValueError):
    pass


class Rule:
    def __init__(self, index, spec):
        if not isinstance(spec, dict):
            raise ScriptError(f"rule {index}: not an object")
        unknown = set(spec) - {"method", "path_regex", "query_regex", "times", "action"}
        if unknown:
            raise ScriptError(f"rule {index}: unknown fields {sorted(unknown)}")
        self.method = spec.get("method")
        if self.method is not None:
            if not isinstance(self.method, str):
                raise ScriptError(f"rule {index}: method must be a string")
            self.method = self.method.upper()
        try:
            self.path = re.compile(spec["path_regex"]) if "path_regex" in spec else None
            self.query = re.compile(spec["query_regex"]) if "query_regex" in spec else None
        except (re.error, TypeError) as e:
            raise ScriptError(f"rule {index}: bad regex: {e}") from None
        self.times = spec.get("times")
        if self.times is not None and (not isinstance(self.times, int) or self.times < 0):
            raise ScriptError(f"rule {index}: times must be a whole number >= 0")
        self.action = check_action(index, spec.get("action"))
        self.used = 0

    def matches(self, method, path, query):
        if self.times is not None and self.used >= self.times:
            return False
        if self.method is not None and self.method != method:
            return False
        if self.path is not None and not self.path.search(path):
            return False
        return self.query is None or bool(self.query.search(query))


def whole(value, name, index):
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ScriptError(f"rule {index}: {name} must be a whole number >= 0")
    return value


def check_action(index, action):
    if not isinstance(action, dict):
        raise ScriptError(f"rule {index}: action must be an object")
    kinds = [k for k in ("pass", "stall_s", "close_after_bytes") if k in action]
    if len(kinds) > 1:
        raise ScriptError(f"rule {index}: one of pass, stall_s, close_after_bytes")
    if "stall_s" in action:
        if not isinstance(action["stall_s"], (int, float)) or action["stall_s"] < 0:
            raise ScriptError(f"rule {index}: stall_s must be a number >= 0")
    status = action.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise ScriptError(f"rule {index}: status must be an HTTP status code")
    headers = action.get("headers", {})
    if not isinstance(headers, dict) or not all(
        isinstance(k, str) and isinstance(v, str) and "\n" not in k + v and "\r" not in k + v
        for k, v in headers.items()
    ):
        raise ScriptError(f"rule {index}: headers must map names to one-line strings")
    if not isinstance(action.get("body", ""), str):
        raise ScriptError(f"rule {index}: body must be a string")
    if "close_after_bytes" in action:
        sent = whole(action["close_after_bytes"], "close_after_bytes", index)
        length = whole(action.get("length"), "length", index)
        if sent > length:
            raise ScriptError(f"rule {index}: close_after_bytes is more than length")
    return action


def take_rule(method, path, query):
    with rules_lock:
        for index, rule in enumerate(rules):
            if rule.matches(method, path, query):
                rule.used += 1
                return index, rule.action
    return None, None


def hang_up():
    """Closes the client's connection; what the server would write next
    fails and is dropped."""
    sock = request.environ["werkzeug.socket"]
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    return Response(status=500)


def reason(status):
    return http.client.responses.get(status, "Status")


def close_mid_body(action):
    status = action.get("status", 200)
    length = action["length"]
    sent = action["close_after_bytes"]
    body = action.get("body", "").encode("utf-8")[:sent]
    body += b"x" * (sent - len(body))
    head = [f"HTTP/1.1 {status} {reason(status)}", f"Content-Length: {length}"]
    head += [f"{k}: {v}" for k, v in action.get("headers", {}).items()]
    head += ["Connection: close", "", ""]
    try:
        request.environ["werkzeug.socket"].sendall("\r\n".join(head).encode("latin-1") + body)
    except OSError:
        pass
    return hang_up()


def answer(action):
    status = action.get("status", 200)
    response = Response(action.get("body", ""), status=f"{status} {reason(status)}")
    response.headers.pop("Content-Type", None)
    for name, value in action.get("headers", {}).items():
        response.headers[name] = value
    return response


def forward(method, path, query, body):
    target = path + ("?" + query if query else "")
    if upstream.scheme == "https":
        conn = http.client.HTTPSConnection(
            upstream.hostname, upstream.port or 443, timeout=UPSTREAM_TIMEOUT_S,
            context=serverlib.client_tls_context())
    else:
        conn = http.client.HTTPConnection(upstream.hostname, upstream.port or 80, timeout=UPSTREAM_TIMEOUT_S)
    try:
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        has_host = False
        for name, value in request.headers.items():
            lower = name.lower()
            if lower in HOP_BY_HOP or lower == "content-length":
                continue
            has_host = has_host or lower == "host"
            conn.putheader(name, value)
        if not has_host:
            conn.putheader("Host", upstream.netloc)
        if body or "Content-Length" in request.headers or "Transfer-Encoding" in request.headers:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body if body else None)
        upstream_response = conn.getresponse()
    except (OSError, http.client.HTTPException) as e:
        conn.close()
        return Response(f"fault server: upstream {upstream.geturl()} failed: {e}\n", status=502)

    def stream():
        try:
            while True:
                chunk = upstream_response.read1(65536)
                if not chunk:
                    break
                yield chunk
        finally:
            conn.close()

    headers = [(k, v) for k, v in upstream_response.getheaders() if k.lower() not in HOP_BY_HOP]
    response = Response(
        stream(), status=f"{upstream_response.status} {upstream_response.reason}", direct_passthrough=True)
    response.call_on_close(conn.close)  # also when no body is sent (HEAD)
    response.headers.pop("Content-Type", None)
    for name, value in headers:
        response.headers.add(name, value)
    return response


@app.before_request
def intercept():
    # Runs before URL routing would act, so no path is redirected or merged.
    path, query = serverlib.raw_target(request.environ)
    if log.skipped(path):
        return None
    body = request.get_data(cache=True)
    index, action = take_rule(request.method, path, query)
    log.record(request, body_length=len(body), rule=index)
    if action is None or action.get("pass"):
        if upstream is None:
            return Response("fault server: no rule and no upstream for this request\n", status=404)
        return forward(request.method, path, query, body)
    if "stall_s" in action:
        time.sleep(min(float(action["stall_s"]), MAX_STALL_S))
        return hang_up()
    if "close_after_bytes" in action:
        return close_mid_body(action)
    return answer(action)


@app.post(CONTROL_PREFIX + "script")
def set_script():
    spec = request.get_json(force=True, silent=True)
    if not isinstance(spec, dict) or not isinstance(spec.get("rules"), list):
        return jsonify(error='expected {"rules": [...]}'), 400
    try:
        new_rules = [Rule(i, r) for i, r in enumerate(spec["rules"])]
    except ScriptError as e:
        return jsonify(error=str(e)), 400
    with rules_lock:
        rules[:] = new_rules
    return jsonify(rules=len(new_rules))


@app.get(CONTROL_PREFIX + "log")
def get_log():
    return Response(json.dumps(log.entries()), mimetype="application/json")


@app.post(CONTROL_PREFIX + "reset")
def reset():
    with rules_lock:
        rules.clear()
    log.clear()
    return jsonify(reset=True)


def main():
    global upstream
    args = serverlib.parse_args(lambda p: p.add_argument("--upstream", help="base URL to forward to"))
    if args.upstream:
        upstream = urllib.parse.urlsplit(args.upstream)
        if upstream.scheme not in ("http", "https") or not upstream.hostname:
            raise SystemExit(f"fault server: --upstream must be an http(s) URL, not {args.upstream!r}")
    serverlib.run(app, args)


if __name__ == "__main__":
    main()
