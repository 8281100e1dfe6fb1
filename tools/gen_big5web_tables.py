#!/usr/bin/env python3
"""Writes src/encodings/BIG5/big5web_tables.cpp, the tables of the web's
big5 (the Encoding Standard's index-big5), from the committed extract
tools/big5web/index-big5.txt of encoding_rs's data (src/data.rs of Debian's
encoding_rs crate sources: BIG5_LOW_BITS from pointer 942, a set bit of
BIG5_ASTRALNESS adding 0x20000).

Usage: python3 tools/gen_big5web_tables.py [OUTPUT.cpp]
       python3 tools/gen_big5web_tables.py --extract [OUTPUT.txt]
The second form writes the extract afresh from the installed crate sources
(exit status 3 where there are none).

Reading takes every pointer of the index, and the four pointers 1133, 1135,
1164 and 1166 as their two characters.  Writing follows the standard's
encoder: a pointer whose lead is below 0xA1 (pointer < 5024) is never
written, so none of the two-character codes either; U+2550, U+255E,
U+2561, U+256A, U+5341 and U+5345 take their last pointer, every other
code point its first.  Every property the module relies on is checked
before anything is written, and the output is deterministic (CI regenerates
and compares).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import big5_astral_tables as t  # noqa: E402

CRATES = "/usr/share/cargo/registry/encoding_rs-0.8.*/src/data.rs"
EXTRACT = "tools/big5web/index-big5.txt"
EXTRACT_FIRST = "# Extracted by tools/gen_big5web_tables.py --extract from encoding_rs's index-big5 (src/data.rs)"

FIRST_POINTER = 942
LOWEST_WRITTEN = 5024  # lead 0xA1
LAST_POINTER_TAKEN = (0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345)
SEQUENCE_POINTERS = {1133: 0x8862, 1135: 0x8864, 1164: 0x88A3, 1166: 0x88A5}
POINTERS = 18590  # the four sequences not included
BEYOND_BMP = 1713
TELLING = {0xA145: 0x2027, 0xA14E: 0xFE51, 0xA1C2: 0x00AF, 0xA2CC: 0x5341, 0xA3E1: 0x20AC, 0xC6A1: 0x2460,
           0xF9F9: 0x2550, 0xF9FE: 0xFFED, 0x8866: 0x00CA, 0x8740: 0x43F0}


def pointer_code(p):
    lead, pos = p // 157 + 0x81, p % 157
    return lead << 8 | (0x40 + pos if pos < 63 else 0x62 + pos)


def rust_array(text, name):
    m = re.search(r"static %s: \[u(?:16|32); (\d+)\] = \[(.*?)\];" % name, text, re.S)
    t.check(m is not None, "no %s in data.rs" % name)
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]+)", m[2])]
    t.check(len(values) == int(m[1]), "%s length" % name)
    return values


def extract_from_crate(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    low = rust_array(text, "BIG5_LOW_BITS")
    astral = rust_array(text, "BIG5_ASTRALNESS")
    rows = []
    for i, v in enumerate(low):
        p = FIRST_POINTER + i
        if p in SEQUENCE_POINTERS:
            continue
        if v:
            rows.append((p, (v | (0x20000 if astral[i >> 5] >> (i & 31) & 1 else 0),)))
    for p, c in SEQUENCE_POINTERS.items():
        rows.append((p, t.SEQUENCES[c]))
    return sorted(rows)


def build(rows):
    decode = {}
    for p, cps in rows:
        c = pointer_code(p)
        t.check(c not in decode, "pointer %d twice" % p)
        decode[c] = cps
    t.check(len(decode) == POINTERS + 4, "%d pointers" % len(decode))
    t.check(sum(1 for v in decode.values() if v[0] > 0xFFFF) == BEYOND_BMP, "pointers beyond the BMP")
    for c, u in TELLING.items():
        t.check(decode.get(c) == (u,), "%04X reads %r, not U+%04X" % (c, decode.get(c), u))
    encode = {}
    for p, cps in rows:
        if p < LOWEST_WRITTEN or len(cps) != 1:
            continue
        u = cps[0]
        if u not in encode or u in LAST_POINTER_TAKEN:
            encode[u] = pointer_code(p)
    return t.build(decode, encode, {}, ())


if __name__ == "__main__":
    sys.exit(t.main(sys.argv, profile="big5web", extract=EXTRACT, extract_first=EXTRACT_FIRST, unit="pointers",
                    source=CRATES, read_source=extract_from_crate, build=build,
                    source_note=lambda path: "pointer (hexadecimal), then its code points (two for the four "
                                             "pointers that stand for two characters); from %s"
                                             % os.path.basename(os.path.dirname(os.path.dirname(path))),
                    generated_from="the Encoding Standard's index-big5, encoding_rs 0.8"))
