#!/usr/bin/env python3
"""Writes src/encodings/BIG5/big5hkscs_tables.cpp, the tables of
Big5-HKSCS:2008, from the committed extract tools/big5hkscs/BIG5-HKSCS.txt
of the C library's charmap BIG5-HKSCS (Debian's locales package).

Usage: python3 tools/gen_big5hkscs_tables.py [OUTPUT.cpp]
       python3 tools/gen_big5hkscs_tables.py --extract [OUTPUT.txt]
The second form writes the extract afresh from the installed charmap (exit
status 3 where there is none).

Every code of the charmap is read and written back the same way; the four
codes that stand for two characters (written in the charmap as comments,
"%<U00CA><U0304> /x88/x62") are read as their two characters, and those
sequences written as them.  The C library's converter also reads eight
Big5 box-drawing codes that the charmap leaves out (A27E, A2A1-A2A7), as the
characters it writes at F9F9-F9FE; they are read here too, never written.
Every property the module relies on is checked before anything is written,
and the output is deterministic (CI regenerates and compares).
"""

import gzip
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import big5_astral_tables as t  # noqa: E402

CHARMAP = "/usr/share/i18n/charmaps/BIG5-HKSCS.gz"
EXTRACT = "tools/big5hkscs/BIG5-HKSCS.txt"
EXTRACT_FIRST = "# Extracted by tools/gen_big5hkscs_tables.py --extract from the C library's charmap BIG5-HKSCS"

# Read as the C library's converter reads them; their characters are
# written as the charmap's F9F9-F9FE.
DECODE_ONLY = {0xA27E: 0x256D, 0xA2A1: 0x256E, 0xA2A2: 0x2570, 0xA2A3: 0x256F,
               0xA2A4: 0x2550, 0xA2A5: 0x255E, 0xA2A6: 0x256A, 0xA2A7: 0x2561}
STARTERS = (0x00CA, 0x00EA)
# What the extract must hold: the charmap of glibc 2.36 (HKSCS-2008).
TWO_BYTE = 18455  # the four sequences included
BEYOND_BMP = 1713
TELLING = {0x8840: (0x31C0,), 0x8866: (0x00CA,), 0x88A7: (0x00EA,), 0x8862: (0x00CA, 0x0304),
           0xA145: (0x2022,), 0xA14E: (0xFF64,), 0xA1C2: (0x203E,), 0xC6A1: (0x2460,),
           0xF9F9: (0x2550,), 0xF9FE: (0xFFED,), 0x8740: (0x43F0,), 0xFEFE: (0x79D4,)}

LINE = re.compile(r"^(%?)<U([0-9A-F]{4,8})>(?:<U([0-9A-F]{4,8})>)?\s+/x([0-9a-f]{2})(?:/x([0-9a-f]{2}))?\s")


def extract_from_charmap(path):
    rows = []
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        inside = False
        for text in f:
            if text.startswith("CHARMAP"):
                inside = True
                continue
            if text.startswith("END CHARMAP"):
                break
            m = LINE.match(text) if inside else None
            if m is None:
                continue
            cps = (int(m[2], 16),) + ((int(m[3], 16),) if m[3] else ())
            t.check((m[1] == "%") == (len(cps) == 2), "charmap line %r" % text)
            code = int(m[4] + (m[5] or ""), 16)
            if code >= 0x80:
                rows.append((code, cps))
    return sorted(rows)


def build(rows):
    decode, singles = {}, {}
    for code, cps in rows:
        if code <= 0xFF:
            t.check(len(cps) == 1, "single byte %02X" % code)
            singles[code] = cps[0]
        else:
            t.check(code not in decode, "%04X twice" % code)
            decode[code] = cps
    t.check(len(decode) == TWO_BYTE, "%d two-byte codes" % len(decode))
    t.check(sum(1 for v in decode.values() if v[0] > 0xFFFF) == BEYOND_BMP, "codes beyond the BMP")
    t.check(singles == {0x80: 0x0080}, "single bytes %r" % singles)
    for c, v in TELLING.items():
        t.check(decode.get(c) == v, "%04X reads %r, not %r" % (c, decode.get(c), v))
    encode = {}
    for c, v in sorted(decode.items()):
        if len(v) == 1:
            t.check(v[0] not in encode, "U+%04X has two codes" % v[0])
            encode[v[0]] = c
    for c, u in DECODE_ONLY.items():
        t.check(c not in decode and u in encode, "decode-only %04X" % c)
        decode[c] = (u,)
    return t.build(decode, encode, singles, STARTERS)


if __name__ == "__main__":
    sys.exit(t.main(sys.argv, profile="big5hkscs", extract=EXTRACT, extract_first=EXTRACT_FIRST, unit="codes",
                    source=CHARMAP, read_source=extract_from_charmap, build=build,
                    source_note=lambda path: "code, then its code points (two for a code that stands for two "
                                             "characters); from %s" % path,
                    generated_from="the C library's charmap BIG5-HKSCS, HKSCS-2008"))
