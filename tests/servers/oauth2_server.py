"""An OAuth2 token endpoint (RFC 6749) and a resource that takes its tokens.

    oauth2_server.py --port P [--cert C --key K] --clients FILE [--escape-slashes]

FILE holds {"<client_id>": {"secret": ..., "refresh_token": ..., "username": ...,
"password": ..., "expires_in": 3600}}; a client without "expires_in" gets tokens
without a lifetime. --escape-slashes writes "/" in token responses as "\\/", as
some servers' JSON encoders do.

POST /token       the grants client_credentials, refresh_token, password and
                  urn:ietf:params:oauth:grant-type:jwt-bearer (which needs an
                  "assertion"); the client authenticates with HTTP Basic or with
                  client_id and client_secret in the form body, never both.
                  Errors are RFC 6749 section 5.2 answers.
ANY  /api/<path>  200 with "Authorization: Bearer <a token issued here>", else
                  401 with a WWW-Authenticate challenge.
ANY  /api/goto?url=U
                  with a valid token: 302 to U.
GET  /_test/<token|api>/count  how many token or /api requests came
GET  /_test/<token|api>/<i>/body, /_test/<token|api>/<i>/header/<name>
                  the raw body or a header of the i-th one (negative: from the
                  end); 404 for a header it did not carry
POST /_test/revoke          tokens issued so far are no longer accepted
"""

import base64
import binascii
import json
import threading
import urllib.parse

from flask import Flask, Response, request

import serverlib

app = Flask(__name__)
lock = threading.Lock()
clients = {}
escape_slashes = False
issued = {}  # token -> client id
token_requests = []
api_requests = []
counter = [0]

JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"


def oauth_error(status, code, description, headers=None):
    body = json.dumps({"error": code, "error_description": description})
    return Response(body, status=status, mimetype="application/json", headers=headers or {})


def parse_form(raw):
    """The form parameters; ValueError on a malformed body or a repeated name."""
    text = raw.decode("ascii")  # a form body is ASCII: everything else is escaped
    pairs = urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=bool(text))
    form = {}
    for name, value in pairs:
        if name in form:
            raise ValueError("parameter %s repeated" % name)
        form[name] = value
    return form


def authenticate(form):
    """(client id, error response or None)."""
    header = request.headers.get("Authorization", "")
    in_body = "client_secret" in form
    if header:
        if in_body:
            return None, oauth_error(400, "invalid_request", "more than one client authentication")
        scheme, _, value = header.partition(" ")
        if scheme.lower() != "basic":
            return None, oauth_error(401, "invalid_client", "unknown authentication scheme")
        try:
            decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return None, oauth_error(400, "invalid_request", "malformed Basic credentials")
        client_id, sep, secret = decoded.partition(":")
        if not sep:
            return None, oauth_error(400, "invalid_request", "malformed Basic credentials")
    else:
        client_id, secret = form.get("client_id"), form.get("client_secret")
    client = clients.get(client_id)
    if client is None or secret is None or client.get("secret") != secret:
        challenge = {"WWW-Authenticate": 'Basic realm="token"'} if header else None
        return None, oauth_error(401, "invalid_client", "client authentication failed", challenge)
    return client_id, None


@app.post("/token")
def token():
    raw = request.get_data(cache=True)
    with lock:
        token_requests.append({"headers": [[k, v] for k, v in request.headers.items()],
                               "body": raw})
    if request.mimetype != "application/x-www-form-urlencoded":
        return oauth_error(400, "invalid_request", "form body expected")
    try:
        form = parse_form(raw)
    except (ValueError, UnicodeDecodeError) as e:
        return oauth_error(400, "invalid_request", str(e))
    grant = form.get("grant_type")
    if not grant:
        return oauth_error(400, "invalid_request", "grant_type missing")
    client_id, failure = authenticate(form)
    if failure is not None:
        return failure
    client = clients[client_id]
    if grant == "refresh_token":
        if form.get("refresh_token") != client.get("refresh_token"):
            return oauth_error(400, "invalid_grant", "refresh token not valid")
    elif grant == "password":
        if form.get("username") != client.get("username") or form.get("password") != client.get("password"):
            return oauth_error(400, "invalid_grant", "user name or password wrong")
    elif grant == JWT_BEARER:
        if not form.get("assertion"):
            return oauth_error(400, "invalid_request", "assertion missing")
        return oauth_error(400, "invalid_grant", "assertion not accepted")
    elif grant != "client_credentials":
        return oauth_error(400, "unsupported_grant_type", "grant type %s not supported" % grant)
    with lock:
        counter[0] += 1
        access = "tok/%d/%s" % (counter[0], client_id)
        issued[access] = client_id
    answer = {"access_token": access, "token_type": "Bearer"}
    if client.get("expires_in") is not None:
        answer["expires_in"] = client["expires_in"]
    if "scope" in form:
        answer["scope"] = form["scope"]
    body = json.dumps(answer)
    if escape_slashes:
        body = body.replace("/", "\\/")
    return Response(body, mimetype="application/json", headers={"Cache-Control": "no-store", "Pragma": "no-cache"})


@app.route("/api/<path:rest>", methods=["GET", "POST", "PUT", "PATCH", "DELETE"])
def api(rest):
    with lock:
        api_requests.append({"method": request.method, "path": serverlib.raw_target(request.environ)[0],
                             "headers": [[k, v] for k, v in request.headers.items()]})
        header = request.headers.get("Authorization", "")
        scheme, _, value = header.partition(" ")
        client_id = issued.get(value) if scheme.lower() == "bearer" else None
    if client_id is None:
        return Response("no valid token\n", status=401, headers={"WWW-Authenticate": 'Bearer error="invalid_token"'})
    if rest == "goto":
        return Response("", status=302, headers={"Location": request.args["url"]})
    return Response("hello %s\n" % client_id, mimetype="text/plain")


def requests_of(kind):
    return {"token": token_requests, "api": api_requests}.get(kind)


@app.get("/_test/<kind>/count")
def count(kind):
    with lock:
        seen = requests_of(kind)
        return Response(str(len(seen)), mimetype="text/plain") if seen is not None else ("no such log\n", 404)


@app.get("/_test/<kind>/<int(signed=True):i>/body")
def request_body(kind, i):
    with lock:
        seen = requests_of(kind) or []
        e = seen[i] if -len(seen) <= i < len(seen) else None
    if e is None or "body" not in e:
        return Response("no such request\n", status=404)
    return Response(e["body"], mimetype="application/octet-stream")


@app.get("/_test/<kind>/<int(signed=True):i>/header/<name>")
def request_header(kind, i, name):
    with lock:
        seen = requests_of(kind) or []
        e = seen[i] if -len(seen) <= i < len(seen) else None
    values = [v for k, v in (e["headers"] if e else []) if k.lower() == name.lower()]
    if not values:
        return Response("no such header\n", status=404)
    return Response(values[0], mimetype="text/plain")


@app.post("/_test/revoke")
def revoke():
    with lock:
        issued.clear()
    return "revoked\n"


if __name__ == "__main__":
    args = serverlib.parse_args(lambda p: (p.add_argument("--clients", required=True),
                                           p.add_argument("--escape-slashes", action="store_true")))
    with open(args.clients, encoding="utf-8") as f:
        clients.update(json.load(f))
    escape_slashes = args.escape_slashes
    serverlib.run(app, args)
