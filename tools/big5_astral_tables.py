"""What the generators of the two Big5 profiles with characters beyond the
BMP share (tools/gen_big5hkscs_tables.py, tools/gen_big5web_tables.py):
the profile's tables from its decoding and encoding maps, checked, and
rendered as C++, and the command line of both (main).

A profile is given as
  decode   {code: (code point,) or (code point, code point)}, two-byte codes;
  encode   {code point: code}, what is written (round trip or not);
  singles  {byte: code point} of single bytes >= 0x80 (both ways).
The tables made of it:
  page_index/pages   BMP code point -> two-byte code, for the kernels and the
                     per-character lookup; the starters of the two-character
                     codes are left out, so that a run of plain characters
                     stops before each of them;
  encode_rest        everything else written, {code point, code} ascending:
                     code points beyond the BMP, and those starters;
  plane2_index/plane2_pages
                     the code points beyond the BMP of encode_rest again,
                     all in plane 2 (U+20000-U+2FFFF), in pages of 256 by
                     their second byte, for the runs into the profile;
  decode_index       code point of each two-byte code (32 bits), 0 for none,
                     a marker (0xFFFF0000 | code) for a code that stands for
                     two characters;
  sequences          the four markers and their two characters, the
                     composition table of the profile's modules both ways;
  single_decode/_encode  the single bytes.
"""

import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_big5_tables import PAGE, DataError, check  # noqa: E402,F401

LEAD_MIN, LEAD_MAX = 0x81, 0xFE
TRAILS = 157
DECODE_INDEX_LEN = (LEAD_MAX - LEAD_MIN + 1) * TRAILS
HANZI_PAGES = (0x4E, 0x9F)
MARKER = 0xFFFF0000
# The four codes that stand for two characters, in both profiles.
SEQUENCES = {0x8862: (0x00CA, 0x0304), 0x8864: (0x00CA, 0x030C), 0x88A3: (0x00EA, 0x0304), 0x88A5: (0x00EA, 0x030C)}


def trail_pos(trail):
    check(0x40 <= trail <= 0x7E or 0xA1 <= trail <= 0xFE, "trail byte %02X" % trail)
    return trail - 0x40 if trail <= 0x7E else trail - 0xA1 + 63


def code_of_place(place):
    lead, pos = LEAD_MIN + place // TRAILS, place % TRAILS
    return lead << 8 | (0x40 + pos if pos < 63 else 0xA1 + pos - 63)


def build(decode, encode, singles, starters):
    """The tables as a dict, after checking the maps."""
    seqs = {c: v for c, v in decode.items() if len(v) == 2}
    check(seqs == SEQUENCES, "two-character codes %r" % {hex(c): v for c, v in seqs.items()})
    for c, v in decode.items():
        check(LEAD_MIN <= c >> 8 <= LEAD_MAX, "lead of %04X" % c)
        trail_pos(c & 0xFF)
        for u in v:
            check(0x80 <= u <= 0x10FFFF and not 0xD800 <= u <= 0xDFFF and u & 0xFFFF < 0xFFFE,
                  "%04X -> U+%04X" % (c, u))
    for u, c in encode.items():
        check(decode.get(c) == (u,), "U+%04X written as %04X, which reads %r" % (u, c, decode.get(c)))
    check(len(set(encode.values())) == len(encode), "a code is written for two code points")
    for b, u in singles.items():
        check(0x80 <= b <= 0xFF and u not in encode, "single byte %02X" % b)
    check(all(u in encode for u in starters), "a starter is not written")

    by_hi = {}
    rest = []
    for u, c in sorted(encode.items()):
        if u > 0xFFFF or u in starters:
            rest.append((u, c))
        else:
            by_hi.setdefault(u >> 8, {})[u & 0xFF] = c
    for hi in range(HANZI_PAGES[0], HANZI_PAGES[1] + 1):
        by_hi.setdefault(hi, {})
    rows = [[0] * PAGE]
    index = [0] * 256
    for hi in sorted(by_hi):
        index[hi] = len(rows)
        row = [0] * PAGE
        for lo, c in by_hi[hi].items():
            row[lo] = c
        rows.append(row)
    check(len(rows) <= 256, "page_index entries must fit in a byte")
    first = index[HANZI_PAGES[0]]
    check(all(index[hi] == first + hi - HANZI_PAGES[0] for hi in range(HANZI_PAGES[0], HANZI_PAGES[1] + 1)),
          "hanzi rows not consecutive")
    check(index[HANZI_PAGES[1]] < len(rows) - 1, "the hanzi run is the last row")

    # Plane 2 in pages, row 0 the empty one.
    p2_index = [0] * 256
    p2_rows = [[0] * PAGE]
    for u, c in rest:
        if u <= 0xFFFF:
            continue
        check(u >> 16 == 2, "U+%04X written, beyond plane 2" % u)
        hi = (u >> 8) & 0xFF
        if not p2_index[hi]:
            p2_index[hi] = len(p2_rows)
            p2_rows.append([0] * PAGE)
        p2_rows[p2_index[hi]][u & 0xFF] = c
    check(len(p2_rows) <= 256, "plane2_index entries must fit in a byte")
    # The UTF-8 runs decode a character of plane 2 as U+4E00, a hanzi of the
    # same width, and then write its own code in that one's place.
    check(len(p2_rows) == 1 or encode.get(0x4E00, 0) > 0xFF, "U+4E00 has no two-byte code")

    dense = [0] * DECODE_INDEX_LEN
    for c, v in decode.items():
        dense[((c >> 8) - LEAD_MIN) * TRAILS + trail_pos(c & 0xFF)] = v[0] if len(v) == 1 else MARKER | c
    check(sum(1 for u in dense if u) == len(decode), "decode index entries")

    # Read back: the pages and the rest answer exactly the encoding map, the
    # index exactly the decoding map.
    back = {u: rows[index[u >> 8]][u & 0xFF] for u in range(0x10000) if rows[index[u >> 8]][u & 0xFF]}
    back.update(dict(rest))
    check(back == encode, "pages and rest differ from the encoding map")
    check({0x20000 | i << 8 | lo: c for i in range(256) for lo, c in enumerate(p2_rows[p2_index[i]]) if c}
          == {u: c for u, c in rest if u > 0xFFFF}, "plane 2 pages differ from the rest")
    check({code_of_place(p): ((u,) if u < MARKER else SEQUENCES[u & 0xFFFF]) for p, u in enumerate(dense) if u}
          == decode, "decode index differs from the decoding map")
    return {"index": index, "rows": rows, "rest": rest, "p2_index": p2_index, "p2_rows": p2_rows, "dense": dense,
            "singles": singles}


def render(t, namespace, header, first_line):
    out = []
    w = out.append
    w(first_line)
    w('#include "%s"' % header)
    w("")
    w("namespace icv::%s {" % namespace)
    w("")
    w("const uint8_t page_index[256] = {")
    index, rows = t["index"], t["rows"]
    for i in range(0, 256, 16):
        w("    " + " ".join("%d," % v for v in index[i:i + 16]) + "  // U+%X000-U+%XFFF" % (i >> 4, i >> 4))
    w("};")
    w("")
    w("const uint16_t pages[%d][256] = {" % len(rows))
    w("    {}, // every page without entries")
    owner = {row: hi for hi, row in enumerate(index) if row}
    for r in range(1, len(rows)):
        w("    { // U+%02Xxx" % owner[r])
        for i in range(0, PAGE, 16):
            w("        " + " ".join("0x%04X," % v for v in rows[r][i:i + 16]))
        w("    },")
    w("};")
    w("")
    w("const code_pair encode_rest[ENCODE_REST_LEN] = {")
    items = ["{0x%05X, 0x%04X}," % p for p in t["rest"]]
    for i in range(0, len(items), 6):
        w("    " + " ".join(items[i:i + 6]))
    w("};")
    w("")
    w("const uint8_t plane2_index[256] = {")
    p2_index, p2_rows = t["p2_index"], t["p2_rows"]
    for i in range(0, 256, 16):
        w("    " + " ".join("%d," % v for v in p2_index[i:i + 16]) + "  // U+2%X000-U+2%XFFF" % (i >> 4, i >> 4))
    w("};")
    w("")
    w("const uint16_t plane2_pages[%d][256] = {" % len(p2_rows))
    w("    {}, // every page without entries")
    p2_owner = {row: hi for hi, row in enumerate(p2_index) if row}
    for r in range(1, len(p2_rows)):
        w("    { // U+2%02Xxx" % p2_owner[r])
        for i in range(0, PAGE, 16):
            if any(p2_rows[r][i:i + 16]):
                w("        " + " ".join("0x%04X," % v for v in p2_rows[r][i:i + 16]))
            else:
                w("        " + "0, " * 15 + "0,")
        w("    },")
    w("};")
    w("")
    w("const uint32_t decode_index[DECODE_INDEX_LEN] = {")
    dense = t["dense"]
    for i in range(0, len(dense), TRAILS):
        w("    // lead %02X" % (LEAD_MIN + i // TRAILS))
        row = dense[i:i + TRAILS]
        for j in range(0, TRAILS, 12):
            w("    " + " ".join("0x%05X," % v if v < MARKER else "0x%08X," % v for v in row[j:j + 12]))
    w("};")
    w("")
    w("const uint32_t single_decode[128] = {")
    sd = [t["singles"].get(0x80 + i, 0) for i in range(128)]
    for i in range(0, 128, 16):
        w("    " + " ".join("0x%04X," % v for v in sd[i:i + 16]))
    w("};")
    w("")
    w("const compose_entry sequences[4] = {")
    for c, (a, b) in sorted(SEQUENCES.items()):
        w("    {{0x%04X, 0x%04X, 0, 0}, 2, 0x%08X}," % (a, b, MARKER | c))
    w("};")
    w("")
    w("} // namespace icv::%s" % namespace)
    return "\n".join(out) + "\n"


def write_text(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def read_extract(path, first):
    """[(code, (code point, ...))] of an extract whose first line is first."""
    rows = []
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    check(lines[0] == first, "%s: first line %r" % (path, lines[0]))
    for n, text in enumerate(lines[1:], 2):
        if not text or text.startswith("#"):
            continue
        parts = text.split()
        check(len(parts) in (2, 3), "%s:%d: %r" % (path, n, text))
        rows.append((int(parts[0], 16), tuple(int(p, 16) for p in parts[1:])))
    return rows


def render_extract(first, comments, rows):
    out = [first] + ["# " + c for c in comments]
    out += ["%04X %s" % (c, " ".join("%04X" % u for u in v)) for c, v in rows]
    return "\n".join(out) + "\n"


def main(argv, *, profile, extract, extract_first, unit, source, source_note, read_source, build, generated_from):
    """The command line of a profile's generator:

      gen_PROFILE_tables.py [OUTPUT.cpp]
          src/encodings/BIG5/PROFILE_tables.cpp from the committed extract;
      gen_PROFILE_tables.py --extract [OUTPUT.txt]
          the extract afresh from the installed source (exit status 3 where
          there is none).

    profile is the C++ namespace (and the files' stem); extract the committed
    extract's path in the tree and extract_first its first line; unit what
    its rows are ("codes"); source the installed source's path, a glob
    pattern of which the last match is taken; source_note(path) the
    extract's comment naming it; read_source(path) the extract's rows;
    build(rows) the checked tables; generated_from what the output's first
    line says it is made from, after the extract."""
    script = "gen_%s_tables.py" % profile
    output = "src/encodings/BIG5/%s_tables.cpp" % profile
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        if len(argv) >= 2 and argv[1] == "--extract":
            target = argv[2] if len(argv) == 3 else os.path.join(root, extract)
            found = sorted(glob.glob(source))
            if not found:
                print("%s: no %s here" % (script, source), file=sys.stderr)
                return 3
            found = found[-1]
            rows = read_source(found)
            build(rows)
            write_text(target, render_extract(extract_first, [source_note(found)], rows))
            print("%s: %d %s -> %s" % (script, len(rows), unit, target))
            return 0
        if len(argv) > 2:
            print("usage: %s [OUTPUT.cpp] | --extract [OUTPUT.txt]" % argv[0], file=sys.stderr)
            return 2
        target = argv[1] if len(argv) == 2 else os.path.join(root, output)
        tables = build(read_extract(os.path.join(root, extract), extract_first))
        text = render(tables, profile, "encodings/BIG5/%s_tables.h" % profile,
                      "// Generated by tools/%s from %s (%s); do not edit." % (script, extract, generated_from))
    except DataError as e:
        print("%s: data check failed: %s" % (script, e), file=sys.stderr)
        return 1
    write_text(target, text)
    print("%s: %d two-byte codes read, %d code points written (%d beyond the pages), "
          "%d pages, all checks passed -> %s"
          % (script, sum(1 for u in tables["dense"] if u),
             sum(1 for r in tables["rows"] for c in r if c) + len(tables["rest"]),
             len(tables["rest"]), len(tables["rows"]), target))
    return 0
