#!/usr/bin/env python3
"""Writes the seeds of uncompress_fuzz into fuzz/corpus/uncompress/.

Each seed is one byte that picks the destination room and the mode (see
fuzz/uncompress_fuzz.cpp), then its data. Mode 0 seeds carry real streams:
zlib streams from Python's zlib module (stored, fixed and dynamic Huffman
blocks, run-length and Huffman-only strategies, a preset dictionary), gzip
members from the gzip program (its own deflate, independent of zlib) and from
Python's gzip module, and damaged forms of them (cut, bad check value, trailing
bytes, raw deflate without a header). Modes 1-3 seed plain texts that the
target compresses itself. The output is the same on every run.

usage: make_uncompress_seeds.py [OUTPUT_FOLDER]
"""
import gzip
import os
import shutil
import subprocess
import sys
import zlib

CAPS = [0, 1, 100, 4096, 65536, 0x200000, 0x200001, 5 << 20]


def cap_index(room):
    return CAPS.index(room)


def head(room, mode=0, repeat=False, around=False):
    return bytes([cap_index(room) | mode << 3 | (0x20 if repeat else 0) | (0x40 if around else 0)])


def zlib_stream(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy, **({"zdict": zdict} if zdict else {}))
    return c.compress(data) + c.flush()


def gzip_cli(data, level):
    if shutil.which("gzip") is None:  # the committed seeds hold the program's output
        return gzip.compress(data, level, mtime=0)
    return subprocess.run(["gzip", "-n", "-c", "-%d" % level], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "uncompress")
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %05d of a text that repeats with small changes\n" % i for i in range(400))
    noise = bytes((i * 7919 + (i >> 3) * 104729) & 0xFF for i in range(6000))
    seeds = {
        "zlib_stored": head(65536) + zlib_stream(text[:3000], level=0),
        "zlib_fixed": head(65536) + zlib_stream(text[:200], strategy=zlib.Z_FIXED),
        "zlib_dynamic": head(65536) + zlib_stream(text, level=9),
        "zlib_rle": head(65536) + zlib_stream(b"\0" * 5000 + noise[:500], strategy=zlib.Z_RLE),
        "zlib_huffman_only": head(65536) + zlib_stream(noise, strategy=zlib.Z_HUFFMAN_ONLY),
        "zlib_small_window": head(65536) + zlib_stream(text, wbits=9),
        "zlib_preset_dictionary": head(65536) + zlib_stream(text[:500], zdict=text[:256]),
        "zlib_bad_adler": head(65536) + zlib_stream(text[:500])[:-1] + b"\x00",
        "zlib_cut": head(65536) + zlib_stream(text)[:300],
        "zlib_trailing": head(65536) + zlib_stream(text[:100]) + b"trailing bytes",
        "zlib_too_small": head(100) + zlib_stream(text),
        "raw_deflate": head(65536) + zlib_stream(text[:500], wbits=-15),
        # Outputs that cross the 2 MiB inflate steps, end exactly on one, or
        # fill the largest room.
        "zlib_5mib_zeros": head(5 << 20) + zlib_stream(b"\0" * (5 << 20), level=9),
        "zlib_exact_step": head(0x200000) + zlib_stream(b"\x55" * 0x200000, level=9),
        "zlib_step_plus_one": head(0x200001) + zlib_stream(b"\x55" * 0x200001, level=9),
        "zlib_step_short": head(0x200000) + zlib_stream(b"\x55" * 0x200001, level=9),
        "gzip_cli_fast": head(65536) + gzip_cli(text, 1),
        "gzip_cli_best": head(65536) + gzip_cli(text + noise, 9),
        "gzip_cli_empty": head(0) + gzip_cli(b"", 6),
        "gzip_cli_two_members": head(65536) + gzip_cli(text[:300], 6) + gzip_cli(text[300:600], 6),
        "gzip_cli_bad_crc": head(65536) + gzip_cli(text[:400], 6)[:-8] + b"\0\0\0\0" + gzip_cli(text[:400], 6)[-4:],
        "gzip_cli_cut": head(65536) + gzip_cli(text, 6)[:200],
        "gzip_python_header_fields": head(65536) + gzip.compress(text[:700], 6, mtime=0),
        # Plain texts for the modes that compress first: whole, cut, one byte
        # changed; a room of exactly the plain size; repeated past 2 MiB.
        "plain_round_trip": head(65536, 1) + text[:2000],
        "plain_exact_room": head(0, 1, around=True) + text[:1500],
        "plain_one_byte_short": head(1, 1, around=True) + text[:1500],
        "plain_repeated": head(5 << 20, 1, repeat=True) + text[:777],
        "plain_cut": head(65536, 2) + b"\x40\x00" + text[:2000],
        "plain_changed_byte": head(65536, 3) + b"\x21\x7f" + text[:2000],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
