#!/usr/bin/env python3
"""Extracts the reference list of FourCC codes from the written description
of the code sets (a Markdown text) into fourcc_codes.txt, the data file the
media tests compare the library's own tables with.

Usage: make_fourcc_codes.py DESCRIPTION.md > tests/media/fourcc_codes.txt

The library's tables are typed separately, so a slip on either side shows as
a mismatch in the tests. Each stated count is checked here as well, so a slip
in the extraction itself stops the script.

Output, one set per line: NAME STATED_COUNT CODE...; codes in hexadecimal,
STATED_COUNT "-" where the text states none.
"""
import re
import sys

QUOTED = r"'(.{4})'"


def fourcc(s):
    assert len(s) == 4, s
    return (ord(s[0]) << 24) | (ord(s[1]) << 16) | (ord(s[2]) << 8) | ord(s[3])


def codes_in(text):
    """Every code named in a list text, ranges expanded, in text order."""
    out = []
    pos = 0
    token = re.compile(
        QUOTED + r"\s+to\s+" + QUOTED  # 'xdv0' to 'xdv9'
        + r"|" + QUOTED  # 'abcd'
        + r"|(0x[0-9A-Fa-f]+)\s+to\s+(0x[0-9A-Fa-f]+)"  # 0x0010 to 0x0018
        + r"|(0x[0-9A-Fa-f]+)"  # 0x6770EAED
        + r"|numbers? ((?:\d+, )*\d+(?: and \d+)?)")  # the bitmap numbers 0, 3 and 32
    while True:
        m = token.search(text, pos)
        if not m:
            return out
        pos = m.end()
        if m.group(1):
            a, b = m.group(1), m.group(2)
            assert a[:3] == b[:3] and a[3] <= b[3], (a, b)
            out += [fourcc(a[:3] + chr(c)) for c in range(ord(a[3]), ord(b[3]) + 1)]
        elif m.group(3):
            out.append(fourcc(m.group(3)))
        elif m.group(4):
            out += list(range(int(m.group(4), 16), int(m.group(5), 16) + 1))
        elif m.group(6):
            out.append(int(m.group(6), 16))
        else:
            out += [int(n) for n in re.split(r", | and ", m.group(7))]


def section(doc, title):
    """The text under the top-level heading that ends with `title`."""
    start = re.search(r"\n# [^\n]*" + re.escape(title) + r"\n", doc).start()
    end = doc.find("\n# ", start + 1)
    return doc[start:end if end >= 0 else len(doc)]


def main():
    doc = open(sys.argv[1], encoding="utf-8").read()
    classes = section(doc, ": FourCC class words")
    preds = section(doc, ": FourCC predicates and codec properties")
    sets = {}  # name -> (stated count or None, codes)

    def add(name, stated, codes, listed=None):
        assert name not in sets, name
        assert len(set(codes)) == len(codes), ("duplicate code", name)
        n = len(codes) if listed is None else listed
        if stated is not None and stated != n:
            sys.exit(f"{name}: {n} codes, {stated} stated")
        sets[name] = (stated, codes)

    # Video classes: counts from the class table, members from the list.
    stated = {}
    for m in re.finditer(r"^\| (0x[0-9A-F]+) \| [^|]+ \| (\d+)", classes, re.M):
        stated[int(m.group(1), 16)] = int(m.group(2))
    for m in re.finditer(r"^- (0x[0-9A-F]+): (.*)$", classes, re.M):
        cls, text = int(m.group(1), 16), m.group(2)
        # The open range of host-private values is a rule, not a list.
        text = re.split(r"[;,] and every value from", text)[0]
        codes = codes_in(text)
        # The two host-private YUV values are named beside the count.
        n = stated[cls] + (2 if cls == 0x8400000 else 0)
        add(f"video.{cls:#x}", n, codes)
    assert len(stated) == 13 and len([k for k in sets if k.startswith("video.")]) == 13

    audio = re.search(r"\*Audio codes\.\*(.*?)\n\n", classes, re.S).group(1)
    tags = re.search(r"WAVE format tags \((\d+)\): (.*)", audio)
    other = re.search(r"FourCCs and two other codes \((\d+)\): (.*)", audio)
    add("audio.tags", int(tags.group(1)), codes_in(tags.group(2)))
    add("audio.fourcc", int(other.group(1)), codes_in(other.group(2)))
    total = int(re.search(r"0x4000000 for these (\d+) codes", audio).group(1))
    assert total == len(sets["audio.tags"][1]) + len(sets["audio.fourcc"][1])
    info = re.search(r"\*Information code\.\* " + QUOTED, classes).group(1)
    add("info", 1, [fourcc(info)])

    # Predicates: counts from the summary (plain numbers only; the rest are
    # compositions that the tests work out), members from the lists.
    summary = {}  # name -> stated count
    described = {}  # name -> what it is true for
    for m in re.finditer(r"^\| `(\w+)` \| ([^|]+) \| ([^|]+) \|", preds, re.M):
        described[m.group(1)] = m.group(2)
        summary[m.group(1)] = m.group(3).strip()
    lists = re.search(r"\*Membership lists:\*(.*?)\*Compositions:\*", preds, re.S).group(1)
    for m in re.finditer(r"^- `(\w+)`: (.*)$", lists, re.M):
        name, text = m.group(1), m.group(2)
        text = re.split(r", and every value from", text)[0]
        count = summary[name]
        codes = codes_in(text)
        if count.isdigit():
            add(f"pred.{name}", int(count), codes)
        else:
            # "12, and 0x8800001E, 0x8810001E": the number counts the codes
            # below the host-private values.
            lead = int(re.match(r"(\d+),", count).group(1))
            add(f"pred.{name}", lead, codes, listed=len([c for c in codes if c < 0x88000000]))
    own = re.search(r"`fccPrefersYCrCb` is true for .*? its own list: (.*)$", preds, re.M).group(1)
    add("pred.fccPrefersYCrCb.own", None, codes_in(own))
    builtin = re.search(r"`fccCodecIsBuiltIn` is true when .*?; or the code is (.*)\.$", preds, re.M).group(1)
    add("pred.fccCodecIsBuiltIn.own", None, codes_in(builtin))
    for name, count in summary.items():
        if count.isdigit() and f"pred.{name}" not in sets and name != "fccCanDecodeTo16":
            sys.exit(f"{name}: stated {count} codes, no list found")
    # The codes a composition names beside another predicate's list.
    add("pred.fccCanDecodeTo16.extra", None, codes_in(described["fccCanDecodeTo16"]))
    # Stated sizes of the compositions, for the tests to check.
    for name in ("fccCodecIsBuiltIn", "fccPrefersYCrCb", "fccCanDecodeTo16", "fccIsStereo", "fccIsLog",
                 "fccIsJpegXS", "fccIsDv25", "fccIsDv50"):
        n = int(re.match(r"\D*(\d+)", summary[name]).group(1))
        sets[f"count.{name}"] = (n, [])

    # Frame-size rows, in table order; the last row is every other code.
    table = re.search(r"\| codes \| result \|\n\|---\|---\|\n(.*?)\n\n", preds, re.S).group(1)
    rows = table.strip().split("\n")
    assert rows[-1].startswith("| every other code")
    for i, row in enumerate(rows[:-1]):
        codes_text = row.split(" | ")[0][2:]
        ref = re.match(r"the \w+ `(\w+)` codes", codes_text)
        if ref:
            codes = sets[f"pred.{ref.group(1)}"][1]
            n = len(codes)
        else:
            codes = codes_in(codes_text)
            n = int(re.search(r"the (\d+) MPEG-2 codes", codes_text).group(1)) if "MPEG-2" in codes_text else None
        add(f"frame.{i}", n, codes)
    seen = set()
    for i in range(len(rows) - 1):
        codes = set(sets[f"frame.{i}"][1])
        assert not codes & seen, ("a code in two frame-size rows", i)
        seen |= codes

    print("# Reference list of FourCC codes for the media tests, made by make_fourcc_codes.py.")
    print("# NAME STATED_COUNT CODE... (codes in hexadecimal; '-' where no count is stated)")
    for name, (n, codes) in sets.items():
        print(" ".join([name, "-" if n is None else str(n)] + [f"{c:#x}" for c in codes]))


if __name__ == "__main__":
    main()
