#!/usr/bin/env python3
"""Builds small foreign AXF archives from the byte layout alone (no code of
the library) with what a reader must list for each.

usage: make_fixtures.py OUTDIR
Writes OUTDIR/NAME.axf and OUTDIR/NAME.expect. An expect file holds:
    objects N
    error none|noentries|fragments
    entry TYPE PATH SIZE PAYLOAD_OFFSET HEX   (tab-separated, in list order;
                                              HEX: the bytes at the offset, files only)
"""
import os
import random
import struct
import sys

NS = "http://www.smpte-ra.org/ns/2034-1/2017"


def uuid_bytes(n):
    return bytes((n * 37 + i * 11) & 0xFF for i in range(16))


def uuid_text(u):
    h = u.hex()
    return "%s-%s-%s-%s-%s" % (h[0:8], h[8:12], h[12:16], h[16:20], h[20:32])


def structure(name, block, uuid, payload, start, fmt=b"text/xml", header_text=b"", extra_blocks=0,
              footer_name=None, footer_block=None, checksum=b"none", checksum_value=bytes(512)):
    name = name.encode() if isinstance(name, str) else name
    head = (name.ljust(32, b"\0") + struct.pack("<IQ", 1, block) + uuid + struct.pack("<q", 1600000000) +
            b"UTF-8".ljust(40, b"\0") + struct.pack("<H", len(header_text)) + header_text +
            struct.pack("<H", len(fmt)) + fmt + struct.pack("<Q", len(payload)) + payload)
    unpadded = len(head) + 576
    pad = (-unpadded) % block + extra_blocks * block
    fn = footer_name.encode() if isinstance(footer_name, str) else (footer_name or name)
    footer = (checksum.ljust(16, b"\0") + checksum_value + fn.ljust(32, b"\0") +
              struct.pack("<QQ", footer_block or block, start))
    return head + bytes(pad) + footer


class Archive:
    def __init__(self, block, garbage=b""):
        self.block = block
        self.b = bytearray(garbage)
        self.entries = []  # (type, path, size, offset, bytes)

    def pos(self, base):
        return (len(self.b) - base) // self.block

    def put(self, data):
        off = len(self.b)
        self.b += data
        return off

    def pad_from(self, base):
        self.b += bytes((-(len(self.b) - base)) % self.block)

    def file_data(self, base, data):
        """File bytes at the next block from base; returns (offset, position)."""
        self.pad_from(base)
        off = self.put(data)
        self.pad_from(base)
        return off, (off - base) // self.block


def header_doc(uuid, fp, extra=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ObjectHeader version="1" xmlns="%s">\n'
            '  <UUID>%s</UUID>\n  <FooterPosition>%d</FooterPosition>\n  <ObjectName>hdr</ObjectName>\n%s'
            '</ObjectHeader>\n' % (NS, uuid_text(uuid), fp, extra)).encode()


def footer_doc(uuid, fp, tree, prefix="", upper=False, name="obj", pad_to=None):
    p = prefix + ":" if prefix else ""
    ft = "FILETREE" if upper else "FileTree"
    xmlns = ' xmlns:%s="%s"' % (prefix, NS) if prefix else ' xmlns="%s"' % NS
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<%sObjectFooter version="1"%s>\n'
           '  <%sUUID>%s</%sUuid>\n  <%sFooterPosition>%d</%sFooterPosition>\n  <%sObjectName>%s</%sObjectName>\n'
           '  <%s%s>\n%s  </%s%s>\n</%sObjectFooter>\n' %
           (p, xmlns, p, uuid_text(uuid), p, p, fp, p, p, name, p, p, ft, tree, p, ft, p))
    doc = doc.encode()
    if pad_to is not None:
        doc += b" " * (pad_to - len(doc))
    return doc


def file_tag(name, size, position=None, index=None, tag="File", extra=""):
    a = ' name="%s" size="%d"' % (name, size)
    if index is not None:
        a += ' index="%d"' % index
    if position is not None:
        a += ' position="%d"' % position
    return "<%s%s%s />" % (tag, a, extra)


def write(outdir, name, arc, objects, error):
    with open(os.path.join(outdir, name + ".axf"), "wb") as f:
        f.write(bytes(arc.b))
    with open(os.path.join(outdir, name + ".expect"), "w", encoding="utf-8") as f:
        f.write("objects %d\nerror %s\n" % (objects, error))
        for t, path, size, off, data in arc.entries:
            f.write("entry\t%d\t%s\t%d\t%d\t%s\n" % (t, path, size, off, data.hex()))
    assert len(arc.b) < 16384, name


def simple_object(arc, uuid, files, fp_in_header=False, prefix="", upper=False, index_base=2, oh_fmt=b"text/xml",
                  header_text=b"", name="obj", footer_uuid=None, header_points_at=None):
    """Object header, files, object footer; returns the base.

    footer_uuid: the object footer's UUID (binary and document) when it is
    not the header's. header_points_at: the index of a file whose first block
    the header's FooterPosition names instead of the object footer."""
    B = arc.block
    base = len(arc.b)
    # The header's FooterPosition is only known after the files: build it
    # with a fixed-width number and patch it.
    placeholder = 99999
    oh = structure("AXF_OBJECT_HEADER", B, uuid, header_doc(uuid, placeholder if fp_in_header else -1), base,
                   fmt=oh_fmt, header_text=header_text)
    arc.put(oh)
    tree = ""
    positions = []
    for i, (fname, data, attrs) in enumerate(files):
        off, position = arc.file_data(base, data)
        positions.append(position)
        tree += "    " + file_tag(fname, len(data), position, index_base + i, extra=attrs) + "\n"
        arc.entries.append((1, "/" + fname, len(data), off, data))
    arc.pad_from(base)
    fp = arc.pos(base)
    tag_folder = "Folder" if not upper else "FOLDER"
    tree = '    <%s%s NAME="/" Index="1">\n%s    </%s%s>\n' % (prefix + ":" if prefix else "", tag_folder, tree,
                                                               prefix + ":" if prefix else "", tag_folder)
    arc.entries.insert(len(arc.entries) - len(files), (2, "/", 0, 0, b""))
    fu = footer_uuid or uuid
    arc.put(structure("AXF_OBJECT_FOOTER", B, fu, footer_doc(fu, fp, tree, prefix, upper, name), len(arc.b)))
    if fp_in_header:
        # Same length as the placeholder: trailing blanks after the root element.
        pat = header_doc(uuid, placeholder)
        i = arc.b.index(pat, base)
        hfp = fp if header_points_at is None else positions[header_points_at]
        arc.b[i:i + len(pat)] = header_doc(uuid, hfp).ljust(len(pat), b" ")
    return base


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(2034)
    B = 1024

    # 1. Object header with FooterPosition, header text, another payload
    # format, a footer with namespace prefixes and mixed-case tags; a decoy
    # object footer inside a file's bytes must not count (the jump skips it).
    a = Archive(B)
    u = uuid_bytes(1)
    decoy = structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, 0, '    <File name="decoy" size="1" position="0" />\n'),
                      0)
    simple_object(a, u, [("clip.mxf", b"M" * 1500, ""), ("decoy.bin", decoy, "")], fp_in_header=True,
                  prefix="axf", upper=True, oh_fmt=b"application/xml", header_text=b"hello")
    write(out, "header_jump", a, 1, "none")

    # 1b, 1c. The same object where the footer the header's FooterPosition
    # leads to does not close this object: (b) the object footer in its place
    # names another UUID, (c) the position leads to the decoy, whose own
    # FooterPosition (0) puts its base at itself. No jump: the search goes
    # through the files, so the decoy counts with its own base (its UUID is
    # the object's, so no second object) and the real footer lists the rest.
    for name, kw in (("jump_foreign_uuid", dict(footer_uuid=uuid_bytes(12))),
                     ("jump_foreign_base", dict(header_points_at=1))):
        a = Archive(B)
        simple_object(a, u, [("clip.mxf", b"M" * 1500, ""), ("decoy.bin", decoy, "")], fp_in_header=True,
                      prefix="axf", upper=True, oh_fmt=b"application/xml", header_text=b"hello", **kw)
        at = a.entries[-1][3]  # where decoy.bin, and so the decoy, begins
        a.entries.append((1, "/decoy", 1, at, bytes(a.b[at:at + 1])))
        write(out, name, a, 1, "none")

    # 2. Symbolic links beside files.
    a = Archive(B)
    u = uuid_bytes(2)
    base = 0
    a.put(structure("AXF_OBJECT_HEADER", B, u, header_doc(u, -1), 0))
    off, pos = a.file_data(base, b"target bytes")
    lpos = a.pos(base)
    a.put(bytes(B))  # the link's block
    fp = a.pos(base)
    tree = ('    <Folder name="/" index="1">\n      %s\n      %s\n    </Folder>\n' %
            (file_tag("real.txt", 12, pos, 2), file_tag("link", 0, lpos, 3, "Symlink", ' target="/real.txt"')))
    a.put(structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, fp, tree), len(a.b)))
    a.entries = [(2, "/", 0, 0, b""), (1, "/real.txt", 12, off, b"target bytes"), (3, "/link", 0, lpos * B, b"")]
    write(out, "symlinks", a, 1, "none")

    # 3. A tree without a root folder; entries without index list by path.
    a = Archive(B)
    u = uuid_bytes(3)
    a.put(structure("AXF_OBJECT_HEADER", B, u, header_doc(u, -1), 0))
    o1, p1 = a.file_data(0, b"aaa")
    o2, p2 = a.file_data(0, b"bbbb")
    fp = a.pos(0)
    tree = ('    %s\n    <Folder name="sub">\n      %s\n    </Folder>\n' %
            (file_tag("z.txt", 3, p1), file_tag("b.txt", 4, p2)))
    a.put(structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, fp, tree), len(a.b)))
    a.entries = [(2, "/sub", 0, 0, b""), (1, "/sub/b.txt", 4, o2, b"bbbb"), (1, "/z.txt", 3, o1, b"aaa")]
    write(out, "no_root", a, 1, "none")

    # 4. Two objects one after the other.
    a = Archive(B)
    simple_object(a, uuid_bytes(4), [("one", b"1" * 10, "")])
    simple_object(a, uuid_bytes(5), [("two", b"2" * 20, "")])
    write(out, "two_objects", a, 2, "none")

    # 5, 6. No object footer: file footers with and without positions.
    for name, with_pos in (("footers_positions", True), ("footers_no_positions", False)):
        a = Archive(B)
        u = uuid_bytes(6)
        a.put(structure("AXF_OBJECT_HEADER", B, u, header_doc(u, -1), 0))
        for i, data in enumerate((b"x" * 100, b"y" * 1024, b"")):
            off, pos = a.file_data(0, data)
            doc = ('<?xml version="1.0"?>\n<FileFooter xmlns="%s">\n  <FilePath>/d/f%d</FilePath>\n  %s\n'
                   '</FileFooter>\n' % (NS, i, file_tag("f%d" % i, len(data), pos if with_pos else None, i + 2)))
            a.put(structure("AXF_FILE_FOOTER", B, u, doc.encode(), len(a.b)))
            a.entries.append((1, "/d/f%d" % i, len(data), off, data))
        write(out, name, a, 1, "none")

    # 7. A fragment structure next to a whole object.
    a = Archive(B)
    simple_object(a, uuid_bytes(7), [("f", b"fragment?", "")])
    a.put(structure("AXF_OBJECT_FRAGMENT_HEADER", B, uuid_bytes(7), b"<ObjectFragment/>", len(a.b)))
    write(out, "fragments", a, 1, "fragments")

    # 8. An object footer whose unpadded length is a whole number of blocks,
    # written with one extra block of zero padding.
    a = Archive(B)
    u = uuid_bytes(8)
    a.put(structure("AXF_OBJECT_HEADER", B, u, header_doc(u, -1), 0))
    off, pos = a.file_data(0, b"padded")
    fp = a.pos(0)
    tree = '    <Folder name="/" index="1">\n      %s\n    </Folder>\n' % file_tag("p", 6, pos, 2)
    doc = footer_doc(u, fp, tree, pad_to=2 * B - 696 - 8)
    a.put(structure("AXF_OBJECT_FOOTER", B, u, doc, len(a.b), extra_blocks=1))
    a.entries = [(2, "/", 0, 0, b""), (1, "/p", 6, off, b"padded")]
    write(out, "extra_padding", a, 1, "none")

    # 9. Garbage (with false "AXF_" names) before the archive.
    garbage = bytes(rnd.randrange(256) for _ in range(3000)) + b"AXF_OBJECT_HEADER\0" + bytes(100) + b"AXF_junk"
    a = Archive(B, garbage)
    simple_object(a, uuid_bytes(9), [("g", b"after garbage", "")])
    write(out, "garbage_before", a, 1, "none")

    # 10. Object footers whose footer name or block size differ from the
    # header are no structures; the real one after them counts.
    a = Archive(B)
    u = uuid_bytes(10)
    bad_tree = '    <File name="wrong" size="1" position="0" />\n'
    a.put(structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, 0, bad_tree), 0, footer_name="AXF_OBJECT_HEADER"))
    a.put(structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, 0, bad_tree), len(a.b), footer_block=2 * B))
    simple_object(a, u, [("right", b"right", "")])
    write(out, "bad_footers", a, 1, "none")

    # 11. A checksum kind other than "none", with a checksum value.
    a = Archive(B)
    u = uuid_bytes(11)
    a.put(structure("AXF_OBJECT_HEADER", B, u, header_doc(u, -1), 0, checksum=b"md5",
                    checksum_value=bytes(range(16)) + bytes(496)))
    off, pos = a.file_data(0, b"summed")
    fp = a.pos(0)
    tree = '    <Folder name="/" index="1">\n      %s\n    </Folder>\n' % file_tag("s", 6, pos, 2)
    a.put(structure("AXF_OBJECT_FOOTER", B, u, footer_doc(u, fp, tree), len(a.b), checksum=b"sha256",
                    checksum_value=bytes([7]) * 32 + bytes(480)))
    a.entries = [(2, "/", 0, 0, b""), (1, "/s", 6, off, b"summed")]
    write(out, "checksum_kind", a, 1, "none")


if __name__ == "__main__":
    main()
