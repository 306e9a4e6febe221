"""A listing service that never says it is done, for the three cloud kinds.

Every page says there is more and carries a new token ("t1", "t2", ...).
The bucket or container name picks what the pages hold:

    one     one file a page ("f/clip<n>.mov")
    empty*  two files on the first page, then nothing on any page
    same    one file, and the token the request carried (a new one only
            for the first page)

S3:    GET /<bucket>?list-type=2[&continuation-token=tN]  (ListBucketResult)
Azure: GET /<container>?restype=container&comp=list[&marker=tN]
Cloud Storage: GET /storage/v1/b/<bucket>/o[?pageToken=tN]

So that a listing without bounds fails a test instead of hanging it, page
500 of a listing is its last one.

GET /_pages answers the page requests seen so far, one "<kind> <name>" a
line. Nothing is checked: the listing's requests are what the tests count.
"""

import threading
from xml.sax.saxutils import escape

from flask import Flask, Response, jsonify, request

import serverlib

app = Flask(__name__)
lock = threading.Lock()
seen = []


LAST_PAGE = 499


def page_of(name, token):
    """(file names, next token) of the page that follows token; the token
    is "" on the last page."""
    n = int(token[1:]) if token.startswith("t") and token[1:].isdigit() else 0
    if n >= LAST_PAGE:
        return [], ""
    if name == "one":
        return ["f/clip%d.mov" % n], "t%d" % (n + 1)
    if name.startswith("empty"):
        return (["f/a.mov", "f/b.mov"] if n == 0 else []), "t%d" % (n + 1)
    if name == "same":
        return ["f/same%d.mov" % n], token or "t1"
    return None, None


def note(kind, name):
    with lock:
        seen.append("%s %s" % (kind, name))


@app.get("/_pages")
def pages():
    with lock:
        return Response("".join(line + "\n" for line in seen), mimetype="text/plain")


@app.get("/storage/v1/b/<bucket>/o")
def gcs_list(bucket):
    names, token = page_of(bucket, request.args.get("pageToken", ""))
    if names is None:
        return Response("no such bucket", status=404)
    note("gcs", bucket)
    page = {"kind": "storage#objects", "items": [{"name": n, "size": "3"} for n in names]}
    if token:
        page["nextPageToken"] = token
    return jsonify(page)


@app.get("/<name>")
def xml_list(name):
    if request.args.get("comp") == "list":
        names, token = page_of(name, request.args.get("marker", ""))
        if names is None:
            return Response("no such container", status=404)
        note("azure", name)
        blobs = "".join("<Blob><Name>%s</Name><Properties><Content-Length>3</Content-Length></Properties></Blob>"
                        % escape(n) for n in names)
        body = ('<?xml version="1.0" encoding="utf-8"?><EnumerationResults><Blobs>%s</Blobs>'
                "<NextMarker>%s</NextMarker></EnumerationResults>" % (blobs, escape(token)))
        return Response(body, mimetype="application/xml")
    if request.args.get("list-type") == "2":
        names, token = page_of(name, request.args.get("continuation-token", ""))
        if names is None:
            return Response("<Error><Code>NoSuchBucket</Code></Error>", status=404, mimetype="application/xml")
        note("s3", name)
        contents = "".join("<Contents><Key>%s</Key><Size>3</Size></Contents>" % escape(n) for n in names)
        more = ("<IsTruncated>true</IsTruncated><NextContinuationToken>%s</NextContinuationToken>" % escape(token)
                if token else "<IsTruncated>false</IsTruncated>")
        body = ('<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>%s</Name>%s%s</ListBucketResult>'
                % (escape(name), more, contents))
        return Response(body, mimetype="application/xml")
    return Response("not a listing", status=400)


if __name__ == "__main__":
    serverlib.run(app, serverlib.parse_args())
