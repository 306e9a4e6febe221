"""A token endpoint that refuses every request and echoes, in its RFC 6749
error answer, what it was sent: the way some servers put a rejected refresh
token or the whole request into their error description.

    oauth2_refusing_server.py --port P [--cert C --key K]

POST /token answers 400 {"error": ..., "error_description": ...}; the
client_id of the request chooses the answer:
    echo-token    the refresh token inside the description
    echo-body     the raw form body inside the description
    echo-url      the refresh token as a parameter of an address
    token-code    the refresh token as the error code
    long          a description of 4000 two-byte characters
    lines         a description with line ends and a forged log line
"""

import json
import urllib.parse

from flask import Flask, Response, request

import serverlib

app = Flask(__name__)


@app.post("/token")
def token():
    raw = request.get_data().decode("ascii")
    form = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
    refresh = form.get("refresh_token", "")
    answers = {
        "echo-token": ("invalid_grant", "refresh token %s is not valid" % refresh),
        "echo-body": ("invalid_request", "could not read the body " + raw),
        "echo-url": ("invalid_grant", "see https://idp.example/help?refresh_token=%s&lang=en" %
                     urllib.parse.quote(refresh, safe="")),
        "token-code": (refresh, "refused"),
        "long": ("invalid_grant", "\u00e9" * 4000),
        "lines": ("invalid_grant", "first\nERROR(qvFile): forged line\r\nthird"),
    }
    code, description = answers.get(form.get("client_id"), ("invalid_client", "unknown client"))
    body = json.dumps({"error": code, "error_description": description})
    return Response(body, status=400, mimetype="application/json")


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
