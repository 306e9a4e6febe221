"""What a listing page holds, read with Python's own XML and JSON parsers.

usage: page_reference.py s3|azure|gcs FILE

Prints one line per entry in the order the library hands them out
("<hex name> <size> <folder 0/1>"), then "token <hex>" and "done <0/1>".
"""

import json
import sys
import urllib.parse
import xml.etree.ElementTree as ET


def strip_ns(root):
    for e in root.iter():
        if "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    return root


def text(e):
    return "" if e is None or e.text is None else e.text


def size(t):
    t = str(t).strip()
    return int(t) if t.isdigit() and int(t) < 2**64 else 0


def s3(path):
    root = strip_ns(ET.parse(path).getroot())
    out = []
    for c in root.findall("Contents"):
        key = text(c.find("Key"))
        if key:
            out.append((key.encode(), size(text(c.find("Size"))), 0))
    for c in root.findall("CommonPrefixes"):
        p = text(c.find("Prefix"))
        if p:
            out.append((p.encode(), 0, 1))
    truncated = text(root.find("IsTruncated")).lower() in ("true", "1")
    token = text(root.find("NextContinuationToken")) if truncated else ""
    return out, token


def azure(path):
    root = ET.parse(path).getroot()
    out = []
    for e in root.find("Blobs"):
        name_el = e.find("Name")
        name = text(name_el).encode()
        if name_el is not None and name_el.get("Encoded") == "true":
            name = urllib.parse.unquote_to_bytes(name)
        if not name:
            continue
        if e.tag == "BlobPrefix":
            out.append((name, 0, 1))
        elif e.tag == "Blob":
            props = e.find("Properties")
            length = text(props.find("Content-Length")) if props is not None else ""
            out.append((name, size(length), 0))
    return out, text(root.find("NextMarker"))


def gcs(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    out = []
    for item in doc.get("items", []):
        name = item.get("name", "")
        if name:
            out.append((name.encode("utf-8", "surrogatepass"), size(item.get("size", 0)), 0))
    for p in doc.get("prefixes", []):
        if p:
            out.append((p.encode(), 0, 1))
    return out, doc.get("nextPageToken", "")


def main():
    entries, token = {"s3": s3, "azure": azure, "gcs": gcs}[sys.argv[1]](sys.argv[2])
    for name, n, folder in entries:
        print(name.hex(), n, folder)
    print("token", token.encode().hex())
    print("done", 0 if token else 1)


main()
