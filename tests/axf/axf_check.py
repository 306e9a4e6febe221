#!/usr/bin/env python3
"""Independent AXF archive checker for the tests.

Reads an archive from its byte layout alone (struct and xml.etree, no code of
the library) and checks it against a manifest of the files it must hold.

usage: axf_check.py ARCHIVE MANIFEST
MANIFEST: one line per added file, in order of addition, tab-separated:
    expected tree path, source path[, name=value attribute pairs...]
The pair filepath=PATH is no attribute: it is the FileFooter's expected
FilePath when that differs from the tree path (an archive path such as
"/a//b/" keeps its form there).
Prints "OK" and exits 0, or prints every problem found and exits 1.
"""
import hashlib
import re
import struct
import sys
import xml.etree.ElementTree as ET

NAMES = {b"AXF_OBJECT_HEADER", b"AXF_OBJECT_FOOTER", b"AXF_OBJECT_METADATA", b"AXF_OBJECT_FILE_PAYLOAD_START",
         b"AXF_OBJECT_FILE_PAYLOAD_STOP", b"AXF_OBJECT_INDEX", b"AXF_OBJECT_FRAGMENT_HEADER",
         b"AXF_OBJECT_FRAGMENT_FOOTER", b"AXF_MEDIUM_IDENTIFIER", b"AXF_FILE_FOOTER"}
TIME_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
DECL = b'<?xml version="1.0" encoding="UTF-8"?>\n'

problems = []


def fail(msg):
    problems.append(msg)


def structure(data, off):
    """Decodes the structure at off; returns a dict or raises ValueError."""
    if off + 110 > len(data):
        raise ValueError("header beyond end at %d" % off)
    raw_name = data[off:off + 32]
    name = raw_name.split(b"\0")[0]
    if name not in NAMES:
        raise ValueError("unknown structure name %r at %d" % (raw_name, off))
    if raw_name[len(name):] != bytes(32 - len(name)):
        fail("name field not zero-padded at %d" % off)
    version, block = struct.unpack_from("<IQ", data, off + 32)
    uuid = data[off + 44:off + 60]
    when, = struct.unpack_from("<q", data, off + 60)
    if data[off + 68:off + 108] != b"UTF-8" + bytes(35):
        fail("encoding label at %d" % off)
    l1, = struct.unpack_from("<H", data, off + 108)
    p = off + 110 + l1
    l2, = struct.unpack_from("<H", data, p)
    fmt = data[p + 2:p + 2 + l2]
    plen, = struct.unpack_from("<Q", data, p + 2 + l2)
    pay = p + 2 + l2 + 8
    payload = data[pay:pay + plen]
    unpadded = 696 + l1 + l2 + plen
    pad = (block - unpadded % block) % block
    if data[pay + plen:pay + plen + pad] != bytes(pad):
        fail("padding of %s at %d is not zero" % (name, off))
    f = pay + plen + pad
    if f + 576 > len(data):
        raise ValueError("footer beyond end at %d" % f)
    if data[f:f + 16] != b"none" + bytes(12) or data[f + 16:f + 528] != bytes(512):
        fail("checksum area of %s at %d" % (name, off))
    fname = data[f + 528:f + 560].split(b"\0")[0]
    fblock, recorded = struct.unpack_from("<QQ", data, f + 560)
    if fname != name or fblock != block or recorded != off:
        fail("footer of %s at %d: %r %d %d" % (name, off, fname, fblock, recorded))
    if version != 1 or l1 != 0 or fmt != b"text/xml":
        fail("fields of %s at %d: version %d L1 %d format %r" % (name, off, version, l1, fmt))
    if (unpadded + pad) % block:
        fail("length of %s not a whole number of blocks" % name)
    return {"name": name.decode(), "start": off, "end": f + 576, "block": block, "uuid": uuid, "time": when,
            "payload": payload}


def document(s, root_name):
    raw = s["payload"]
    if not raw.startswith(DECL):
        fail("%s: declaration line" % root_name)
    if b"\r" in raw or not raw.endswith(b"\n"):
        fail("%s: line ends" % root_name)
    try:
        root = ET.fromstring(raw)
    except ET.ParseError as e:
        fail("%s does not parse: %s" % (root_name, e))
        return None
    ns, _, local = root.tag[1:].partition("}") if root.tag.startswith("{") else ("", "", root.tag)
    if local != root_name or not ns or root.get("version") != "1":
        fail("root element of %s: %s" % (root_name, root.tag))
    return root, ns


def child_text(root, ns, name):
    el = root.find("{%s}%s" % (ns, name))
    return None if el is None else (el.text or "")


def main():
    data = open(sys.argv[1], "rb").read()
    manifest = []
    for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
        if not line:
            continue
        parts = line.split("\t")
        attrs = dict(a.split("=", 1) for a in parts[2:])
        file_path = attrs.pop("filepath", parts[0])
        manifest.append((parts[0], parts[1], attrs, file_path))

    mi = structure(data, 0)
    if mi["name"] != "AXF_MEDIUM_IDENTIFIER":
        fail("first structure is %s" % mi["name"])
    block = mi["block"]
    uuid = mi["uuid"]
    base = mi["end"]
    oh = structure(data, base)
    if oh["name"] != "AXF_OBJECT_HEADER":
        fail("second structure is %s" % oh["name"])
    # The object footer is the last structure: its own footer gives its start.
    of_start, = struct.unpack_from("<Q", data, len(data) - 8)
    of = structure(data, of_start)
    if of["name"] != "AXF_OBJECT_FOOTER" or of["end"] != len(data):
        fail("archive does not end with the object footer")

    mroot, ns = document(mi, "MediumIdentifier")
    hroot, _ = document(oh, "ObjectHeader")
    froot, _ = document(of, "ObjectFooter")
    uuid_text = "%s-%s-%s-%s-%s" % tuple(uuid.hex()[a:b] for a, b in ((0, 8), (8, 12), (12, 16), (16, 20), (20, 32)))
    for root, el in ((mroot, "MediumUUID"), (hroot, "UUID"), (froot, "UUID")):
        if child_text(root, ns, el) != uuid_text:
            fail("%s is not the header UUID %s" % (el, uuid_text))
    if not UUID_RE.match(uuid_text):
        fail("uuid text form")
    if child_text(mroot, ns, "BlockSize") != str(block) or child_text(hroot, ns, "ChunkSize") != str(block):
        fail("block size in documents")
    for root, el in ((mroot, "PreparedTime"), (hroot, "CreationTime"), (froot, "InstanceTime")):
        if not TIME_RE.match(child_text(root, ns, el) or ""):
            fail("time text of %s" % el)
    if child_text(hroot, ns, "FooterPosition") != "-1":
        fail("header FooterPosition")
    if child_text(froot, ns, "FooterPosition") != str((of_start - base) // block) or (of_start - base) % block:
        fail("footer FooterPosition")

    # The tree: numbering in pre-order from 1, subfolders before files,
    # subfolders ordered by name in byte order.
    tree = froot.find("{%s}FileTree" % ns)
    files = []
    counter = [1]

    def walk(folder, path):
        if int(folder.get("index")) != counter[0]:
            fail("folder %s numbered %s, expected %d" % (path, folder.get("index"), counter[0]))
        counter[0] += 1
        kids = list(folder)
        subs = [k for k in kids if k.tag.endswith("}Folder")]
        names = [k.get("name").encode() for k in subs]
        if names != sorted(names) or len(set(names)) != len(names):
            fail("subfolders of %s out of order: %r" % (path, names))
        seen_file = False
        for k in kids:
            if k.tag.endswith("}Folder"):
                if seen_file:
                    fail("folder after a file in %s" % path)
                walk(k, path + k.get("name") + "/")
            else:
                seen_file = True
                if int(k.get("index")) != counter[0]:
                    fail("file %s numbered %s, expected %d" % (k.get("name"), k.get("index"), counter[0]))
                counter[0] += 1
                files.append((path + k.get("name"), k))

    roots = list(tree)
    if len(roots) != 1 or roots[0].get("name") != "/" or roots[0].get("index") != "1":
        fail("tree root")
    else:
        walk(roots[0], "/")

    # Every archive byte must be accounted for: data + padding + file footer
    # in order of addition, between the object header and the object footer.
    cursor = oh["end"]
    by_path = {}
    for p, el in files:
        by_path.setdefault(p, []).append(el)
    for i, (tree_path, source, attrs, file_path) in enumerate(manifest):
        src = open(source, "rb").read()
        if (cursor - base) % block:
            fail("file %s does not start on a block" % tree_path)
        position = (cursor - base) // block
        size = len(src)
        aligned = (size + block - 1) // block * block
        if data[cursor:cursor + size] != src:
            fail("bytes of %s differ" % tree_path)
        if data[cursor + size:cursor + aligned] != bytes(aligned - size):
            fail("padding after %s" % tree_path)
        try:
            ff = structure(data, cursor + aligned)
        except ValueError as e:
            fail("file footer of %s: %s" % (tree_path, e))
            break
        if ff["name"] != "AXF_FILE_FOOTER" or ff["uuid"] != uuid or ff["block"] != block:
            fail("file footer of %s" % tree_path)
        froot2 = document(ff, "FileFooter")
        if froot2:
            r, _ = froot2
            if child_text(r, ns, "FilePath") != file_path:
                fail("FilePath %r, expected %r" % (child_text(r, ns, "FilePath"), file_path))
            fel = r.find("{%s}File" % ns)
            want = {"name": tree_path.rsplit("/", 1)[1], "index": str(i + 2), "size": str(size),
                    "position": str(position)}
            want.update(attrs)
            want.setdefault("media_type", "application/octet-stream")
            if dict(fel.attrib) != want:
                fail("FileFooter File of %s: %r, expected %r" % (tree_path, dict(fel.attrib), want))
        cands = by_path.get(tree_path) or []
        if not cands:
            fail("%s missing from the tree" % tree_path)
        else:
            el = cands.pop(0)
            got = {k: v for k, v in el.attrib.items() if k != "index"}
            want2 = {k: v for k, v in want.items() if k != "index"}
            if got != want2:
                fail("tree entry of %s: %r, expected %r" % (tree_path, got, want2))
        cursor = ff["end"]
    if cursor != of_start:
        fail("unaccounted bytes between %d and %d" % (cursor, of_start))
    if any(by_path.values()):
        fail("tree holds files not added: %r" % [p for p, v in by_path.items() if v])
    for s in (mi, oh, of):
        if s["uuid"] != uuid or s["block"] != block:
            fail("structure %s disagrees on uuid or block size" % s["name"])

    if problems:
        print("\n".join(problems))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (ValueError, struct.error, OSError, IndexError, KeyError, TypeError) as e:
        print("\n".join(problems + ["cannot decode: %r" % e]))
        sys.exit(1)
