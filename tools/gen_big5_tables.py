#!/usr/bin/env python3
"""Writes the Big5 unit's tables into src/encodings/BIG5/:
  big5_tables.cpp             the Unicode -> Big5 table and its page index;
  big5_unicode_tab_single.cpp Big5 -> Unicode of UCS-2LE@BIG5, the entry (0, 0);
  big5_unicode_tab_full.cpp   Big5 -> Unicode of the modules that read Big5,
                              the inverse of the Unicode -> Big5 table.

Usage: python3 tools/gen_big5_tables.py [OUTPUT_DIR | OUTPUT.cpp]
A path ending in one of the three names writes that table alone there.

The symbol, kana/Cyrillic and seven-hanzi regions come from the listing
below; the two main hanzi regions come from Python's big5 codec, and nothing
else does.  Every property the module relies on is checked before anything
is written, and the output is deterministic (CI regenerates and compares).
"""

import os
import sys

# Big5 code and Unicode value per item; "X-Y U-V" is a run over consecutive
# well-formed codes (trail 7E -> A1, FE -> next lead's 40) and consecutive
# code points; "none" marks a code left empty.
SYMBOL_LISTING = """
A140 3000; A141 FF0C; A142-A143 3001-3002; A144 FF0E; A145 2022; A146 FF1B; A147 FF1A; A148
FF1F; A149 FF01; A14A FE30; A14B 2026; A14C 2025; A14D FE50; A14E FF64; A14F FE52; A150 00B7;
A151-A154 FE54-FE57; A155 FF5C; A156 2013; A157 FE31; A158 2014; A159 FE33; A15A none; A15B
FE34; A15C FE4F; A15D-A15E FF08-FF09; A15F-A160 FE35-FE36; A161 FF5B; A162 FF5D; A163-A164
FE37-FE38; A165-A166 3014-3015; A167-A168 FE39-FE3A; A169-A16A 3010-3011; A16B-A16C FE3B-FE3C;
A16D-A16E 300A-300B; A16F-A170 FE3D-FE3E; A171-A172 3008-3009; A173-A174 FE3F-FE40; A175-A176
300C-300D; A177-A178 FE41-FE42; A179-A17A 300E-300F; A17B-A17C FE43-FE44; A17D-A1A4 FE59-FE5E;
A1A5-A1A6 2018-2019; A1A7-A1A8 201C-201D; A1A9-A1AA 301D-301E; A1AB 2035; A1AC 2032; A1AD FF03;
A1AE FF06; A1AF FF0A; A1B0 203B; A1B1 00A7; A1B2 3003; A1B3 25CB; A1B4 25CF; A1B5 25B3; A1B6
25B2; A1B7 25CE; A1B8 2606; A1B9 2605; A1BA 25C7; A1BB 25C6; A1BC 25A1; A1BD 25A0; A1BE 25BD;
A1BF 25BC; A1C0 32A3; A1C1 2105; A1C2 203E; A1C3 none; A1C4 FF3F; A1C5 none; A1C6-A1C7
FE49-FE4A; A1C8-A1C9 FE4D-FE4E; A1CA-A1CB FE4B-FE4C; A1CC-A1CE FE5F-FE61; A1CF FF0B; A1D0 FF0D;
A1D1 00D7; A1D2 00F7; A1D3 00B1; A1D4 221A; A1D5 FF1C; A1D6 FF1E; A1D7 FF1D; A1D8-A1D9
2266-2267; A1DA 2260; A1DB 221E; A1DC 2252; A1DD 2261; A1DE-A1E2 FE62-FE66; A1E3 223C; A1E4-A1E5
2229-222A; A1E6 22A5; A1E7 2220; A1E8 221F; A1E9 22BF; A1EA 33D2; A1EB 33D1; A1EC 222B; A1ED
222E; A1EE 2235; A1EF 2234; A1F0 2640; A1F1 2642; A1F2 2641; A1F3 2609; A1F4 2191; A1F5 2193;
A1F6 2190; A1F7 2192; A1F8-A1F9 2196-2197; A1FA 2199; A1FB 2198; A1FC 2225; A1FD 2223; A1FE none;

A240 none; A241 FF0F; A242 FF3C; A243 FF04; A244 00A5; A245 3012; A246-A247 00A2-00A3; A248
FF05; A249 FF20; A24A 2103; A24B 2109; A24C-A24E FE69-FE6B; A24F 33D5; A250-A252 339C-339E; A253
33CE; A254 33A1; A255-A256 338E-338F; A257 33C4; A258 00B0; A259 5159; A25A 515B; A25B 515E;
A25C 515D; A25D 5161; A25E 5163; A25F 55E7; A260 74E9; A261 7CCE; A262-A269 2581-2588; A26A
258F; A26B 258E; A26C 258D; A26D 258C; A26E 258B; A26F 258A; A270 2589; A271 253C; A272 2534;
A273 252C; A274 2524; A275 251C; A276 2594; A277 2500; A278 2502; A279 2595; A27A 250C; A27B
2510; A27C 2514; A27D 2518; A27E-A2A1 256D-256E; A2A2 2570; A2A3 256F; A2A4 2550; A2A5 255E;
A2A6 256A; A2A7 2561; A2A8-A2A9 25E2-25E3; A2AA 25E5; A2AB 25E4; A2AC-A2AE 2571-2573; A2AF-A2B8
FF10-FF19; A2B9-A2C2 2160-2169; A2C3-A2CB 3021-3029; A2CC none; A2CD 5344; A2CE none; A2CF-A2E8
FF21-FF3A; A2E9-A343 FF41-FF5A;

A344-A354 0391-03A1; A355-A35B 03A3-03A9; A35C-A36C 03B1-03C1; A36D-A373 03C3-03C9; A374-A3BA
3105-3129; A3BB 02D9; A3BC-A3BD 02C9-02CA; A3BE 02C7; A3BF 02CB;

C6A1 30FE; C6A2-C6A3 309D-309E; C6A4 3005; C6A5-C6F7 3041-3093; C6F8-C7B0 30A1-30F6; C7B1-C7B2
0414-0415; C7B3 0401; C7B4-C7BA 0416-041C; C7BB-C7CD 0423-0435; C7CE 0451; C7CF-C7E8 0436-044F;
C7E9-C7F2 2460-2469; C7F3-C7FC 2474-247D;

F9D6 7881; F9D7 92B9; F9D8 88CF; F9D9 58BB; F9DA 6052; F9DB 7CA7; F9DC 5AFA
"""

# (first, last, entries, well-formed positions, source of the entries)
REGIONS = [
    (0xA140, 0xA3BF, 401, 408, "listing"),
    (0xA3C0, 0xA3FE, 0, 63, None),
    (0xA440, 0xC67E, 5401, 5401, "codec"),
    (0xC6A1, 0xC7FC, 249, 249, "listing"),
    (0xC7FD, 0xC8FE, 0, 159, None),
    (0xC940, 0xF9D5, 7652, 7652, "codec"),
    (0xF9D6, 0xF9DC, 7, 7, "listing"),
    (0xF9DD, 0xF9FE, 0, 34, None),
    (0xFA40, 0xFEFE, 0, 785, None),
]
TOTAL = 13710

# (block, first, last of the block; entries, lowest and highest key expected)
BLOCKS = [
    ("Latin-1 Supplement", 0x0080, 0x00FF, 9, 0x00A2, 0x00F7),
    ("Spacing Modifier Letters", 0x02B0, 0x02FF, 5, 0x02C7, 0x02D9),
    ("Greek", 0x0370, 0x03FF, 48, 0x0391, 0x03C9),
    ("Cyrillic", 0x0400, 0x04FF, 56, 0x0401, 0x0451),
    ("General Punctuation", 0x2000, 0x206F, 13, 0x2013, 0x203E),
    ("Currency Symbols", 0x20A0, 0x20CF, 0, None, None),
    ("Letterlike Symbols", 0x2100, 0x214F, 3, 0x2103, 0x2109),
    ("Number Forms", 0x2150, 0x218F, 10, 0x2160, 0x2169),
    ("Arrows", 0x2190, 0x21FF, 8, 0x2190, 0x2199),
    ("Mathematical Operators", 0x2200, 0x22FF, 20, 0x221A, 0x22BF),
    ("Enclosed Alphanumerics", 0x2460, 0x24FF, 20, 0x2460, 0x247D),
    ("Box Drawing", 0x2500, 0x257F, 22, 0x2500, 0x2573),
    ("Block Elements", 0x2580, 0x259F, 17, 0x2581, 0x2595),
    ("Geometric Shapes", 0x25A0, 0x25FF, 15, 0x25A0, 0x25E5),
    ("Miscellaneous Symbols", 0x2600, 0x26FF, 6, 0x2605, 0x2642),
    ("CJK Symbols and Punctuation", 0x3000, 0x303F, 29, 0x3000, 0x3029),
    ("Hiragana", 0x3040, 0x309F, 85, 0x3041, 0x309E),
    ("Katakana", 0x30A0, 0x30FF, 87, 0x30A1, 0x30FE),
    ("Bopomofo", 0x3100, 0x312F, 37, 0x3105, 0x3129),
    ("Enclosed CJK Letters and Months", 0x3200, 0x32FF, 1, 0x32A3, 0x32A3),
    ("CJK Compatibility", 0x3300, 0x33FF, 11, 0x338E, 0x33D5),
    ("CJK Unified Ideographs", 0x4E00, 0x9FFF, 13068, 0x4E00, 0x9FA4),
    ("CJK Compatibility Ideographs", 0xF900, 0xFAFF, 2, 0xFA0C, 0xFA0D),
    ("CJK Compatibility Forms", 0xFE30, 0xFE4F, 27, 0xFE30, 0xFE4F),
    ("Small Form Variants", 0xFE50, 0xFE6F, 23, 0xFE50, 0xFE6B),
    ("Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF, 88, 0xFF01, 0xFF64),
]

TELLING_ROWS = [  # Unicode -> Big5
    (0x4E00, 0xA440), (0x7C72, 0xC67E), (0x4E42, 0xC940), (0x9F98, 0xF9D5),
    (0x9FA4, 0xF9A1), (0x5140, 0xA461), (0xFA0C, 0xC94A), (0x55C0, 0xDCD1),
    (0xFA0D, 0xDDFC), (0x00A2, 0xA246), (0xFF64, 0xA14E), (0xFE5A, 0xA17E),
    (0xFE5B, 0xA1A1), (0x0414, 0xC7B1), (0x3000, 0xA140),
]
ABSENT_UNICODE = ([0x00A1, 0xFF65, 0x30FD, 0x20AC] + list(range(0x0000, 0x00A2))
                  + list(range(0x0410, 0x0414)) + list(range(0x041D, 0x0423))
                  + list(range(0x20A0, 0x20D0)))
ABSENT_BIG5 = [0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE]
# The only codec-derived entries outside CJK Unified Ideographs.
COMPAT_IDEOGRAPHS = {0xC94A: 0xFA0C, 0xDDFC: 0xFA0D}

PAGE = 256


class DataError(Exception):
    pass


def check(cond, what):
    if not cond:
        raise DataError(what)


def well_formed(code, last_lead=0xFE):
    lead, trail = code >> 8, code & 0xFF
    return 0xA1 <= lead <= last_lead and (0x40 <= trail <= 0x7E or 0xA1 <= trail <= 0xFE)


def next_code(code):
    trail = code & 0xFF
    if trail == 0x7E:
        return code - 0x7E + 0xA1
    if trail == 0xFE:
        return code + 0x100 - 0xFE + 0x40
    return code + 1


def positions(first, last):
    check(well_formed(first) and well_formed(last), "region %04X-%04X edges" % (first, last))
    code = first
    while code <= last:
        yield code
        code = next_code(code)


def parse_listing(text):
    """[(big5, unicode or None)] in listing order; runs expanded."""
    items = []
    for raw in text.replace("\n", " ").split(";"):
        fields = raw.split()
        check(len(fields) == 2, "listing item %r" % raw)
        codes, values = fields
        if values == "none":
            check("-" not in codes, "run of none %r" % raw)
            items.append((int(codes, 16), None))
            continue
        if "-" not in codes:
            check("-" not in values, "item %r" % raw)
            items.append((int(codes, 16), int(values, 16)))
            continue
        c0, c1 = (int(x, 16) for x in codes.split("-"))
        u0, u1 = (int(x, 16) for x in values.split("-"))
        run = list(positions(c0, c1))
        check(len(run) >= 2 and u1 - u0 + 1 == len(run), "run length %r" % raw)
        items.extend(zip(run, range(u0, u1 + 1)))
    for code, _ in items:
        check(well_formed(code), "listing code %04X" % code)
    return items


def build():
    listed = parse_listing(SYMBOL_LISTING)
    check([c for c, _ in listed] == sorted({c for c, _ in listed}),
          "listing codes not strictly ascending")
    listed_map = {c: u for c, u in listed}

    by_big5 = {}  # Big5 code -> Unicode
    all_positions = []
    for first, last, entries, npos, source in REGIONS:
        region = list(positions(first, last))
        check(len(region) == npos, "%04X-%04X: %d positions" % (first, last, len(region)))
        all_positions += region
        if source == "listing":
            check(all(c in listed_map for c in region),
                  "listing misses codes of %04X-%04X" % (first, last))
            got = {c: listed_map[c] for c in region if listed_map[c] is not None}
        elif source == "codec":
            got = {}
            for c in region:
                try:
                    text = bytes((c >> 8, c & 0xFF)).decode("big5")
                except UnicodeDecodeError:
                    raise DataError("big5 codec leaves %04X empty" % c) from None
                check(len(text) == 1, "big5 codec gives %r for %04X" % (text, c))
                u = ord(text)
                if c in COMPAT_IDEOGRAPHS:
                    check(u == COMPAT_IDEOGRAPHS[c], "%04X -> U+%04X" % (c, u))
                else:
                    check(0x4E00 <= u <= 0x9FA4, "%04X -> U+%04X, not a hanzi" % (c, u))
                got[c] = u
        else:
            got = {}
        check(len(got) == entries, "%04X-%04X: %d entries" % (first, last, len(got)))
        by_big5.update(got)

    # The regions tile every well-formed code from A140 to FEFE, and the
    # listing says nothing outside its own regions.
    check(all_positions == list(positions(0xA140, 0xFEFE)), "regions do not tile A140-FEFE")
    listing_regions = [r for r in REGIONS if r[4] == "listing"]
    check(all(any(r[0] <= c <= r[1] for r in listing_regions) for c in listed_map),
          "listing has codes outside its regions")

    table = sorted((u, c) for c, u in by_big5.items())
    verify(table, by_big5)
    return table


def verify(table, by_big5):
    keys = [u for u, _ in table]
    values = [c for _, c in table]
    check(len(table) == TOTAL, "%d entries, not %d" % (len(table), TOTAL))
    check(all(a < b for a, b in zip(keys, keys[1:])), "keys not strictly ascending")
    check(len(set(values)) == len(values), "a Big5 code occurs twice")
    check(len(by_big5) == len(table), "one-to-one")
    check(all(well_formed(c, last_lead=0xF9) for c in values), "malformed Big5 code")
    check(keys[0] == 0x00A2 and keys[-1] == 0xFF64, "key range")
    check(min(values) == 0xA140 and max(values) == 0xF9DC, "value range")
    check(all(0x80 <= u <= 0xFFFF for u in keys), "key outside U+0080..U+FFFF")
    check(not any(0xE000 <= u <= 0xF8FF or 0xD800 <= u <= 0xDFFF for u in keys),
          "private-use or surrogate key")
    # 14 probes suffice for any lookup.
    check(len(table) < 1 << 14, "too many entries for 14 probes")

    for name, lo, hi, count, first, last in BLOCKS:
        inside = [u for u in keys if lo <= u <= hi]
        check(len(inside) == count, "%s: %d entries, not %d" % (name, len(inside), count))
        if inside:
            check((inside[0], inside[-1]) == (first, last), "%s: range" % name)
    check(sum(b[3] for b in BLOCKS) == TOTAL, "block counts do not add up")
    check(all(any(b[1] <= u <= b[2] for b in BLOCKS) for u in keys), "key outside the blocks")

    lookup = dict(table)
    for u, c in TELLING_ROWS:
        check(lookup.get(u) == c, "U+%04X should give %04X, gives %r" % (u, c, lookup.get(u)))
    for u in ABSENT_UNICODE:
        check(u not in lookup, "U+%04X should be absent" % u)
    for c in ABSENT_BIG5:
        check(c not in by_big5, "%04X should be absent" % c)


def build_pages(table):
    """Two-level index over the BMP: page_index[u >> 8] picks a row of pages,
    row 0 is all zeros and serves every page without entries."""
    rows = [[0] * PAGE]
    index = [0] * 256
    for u, c in table:
        hi = u >> 8
        if index[hi] == 0:
            index[hi] = len(rows)
            rows.append([0] * PAGE)
        rows[index[hi]][u & 0xFF] = c
    check(len(rows) <= 256, "page_index entries must fit in a byte")
    # Read back: the pages answer exactly what the sorted table answers.
    lookup = dict(table)
    for u in range(0x10000):
        check(rows[index[u >> 8]][u & 0xFF] == lookup.get(u, 0), "page table at U+%04X" % u)
    return index, rows


def render(table, index, rows):
    out = []
    w = out.append
    w("// Generated by tools/gen_big5_tables.py from its transcribed symbol listing"
      " and Python's big5 codec (hanzi regions); do not edit.")
    w('#include "encodings/BIG5/big5_tables.h"')
    w("")
    w("// Unicode -> Big5, ascending by Unicode value.")
    w("extern \"C\" ICV_API const code_pair unicode_big5_tab[UNICODE_BIG5_TAB_LEN] = {")
    per_line = 6
    for i in range(0, len(table), per_line):
        w("    " + " ".join("{0x%04X, 0x%04X}," % p for p in table[i:i + per_line]))
    w("};")
    w("")
    w("namespace icv::big5 {")
    w("")
    w("const uint8_t page_index[256] = {")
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
    # Which well-formed codes the table has, by dense position (L T at
    # (L - 0xA1) * 157 + trail position): bit p % 64 of word p / 64.
    bits = [0] * ((94 * 157 + 63) // 64)
    for _, c in table:
        p = dense_position(c)
        bits[p >> 6] |= 1 << (p & 63)
    w("const uint64_t code_bits[CODE_BITS_LEN] = {")
    for i in range(0, len(bits), 4):
        w("    " + " ".join("0x%016X," % v for v in bits[i:i + 4]))
    w("};")
    w("")
    w("} // namespace icv::big5")
    return "\n".join(out) + "\n"


def dense_position(code):
    lead, trail = code >> 8, code & 0xFF
    return (lead - 0xA1) * 157 + (trail - 0x40 if trail <= 0x7E else trail - 0xA1 + 63)


def render_single():
    return "\n".join([
        "// Generated by tools/gen_big5_tables.py; do not edit.",
        "// Big5 -> Unicode of UCS-2LE@BIG5, which reads no double-byte Big5: the",
        "// entry (0, 0) alone.",
        '#include "encodings/BIG5/big5_tables.h"',
        "",
        "extern \"C\" ICV_API const code_pair big5_unicode_tab[BIG5_UNICODE_TAB_LEN] = {{0, 0}};",
        "",
        "namespace icv::big5 {",
        "const size_t big5_unicode_tab_len = BIG5_UNICODE_TAB_LEN;",
        "} // namespace icv::big5",
    ]) + "\n"


def inverse(table):
    """Big5 -> Unicode, ascending by Big5 code; one-to-one, so nothing is lost."""
    inv = sorted((c, u) for u, c in table)
    check(len(inv) == len(table) and len({c for c, _ in inv}) == len(inv), "inverse one-to-one")
    check(all(a[0] < b[0] for a, b in zip(inv, inv[1:])), "inverse keys not strictly ascending")
    check(dict((u, c) for c, u in inv) == dict(table), "inverse round trip")
    return inv


def render_full(inv):
    out = [
        "// Generated by tools/gen_big5_tables.py from its transcribed symbol listing"
        " and Python's big5 codec (hanzi regions); do not edit.",
        "// Big5 -> Unicode of the modules that read Big5: the inverse of unicode_big5_tab.",
        '#include "encodings/BIG5/big5_tables.h"',
        "",
        "extern \"C\" ICV_API const code_pair big5_unicode_tab[BIG5_UNICODE_FULL_TAB_LEN] = {",
    ]
    per_line = 6
    for i in range(0, len(inv), per_line):
        out.append("    " + " ".join("{0x%04X, 0x%04X}," % p for p in inv[i:i + per_line]))
    # The same in a direct-index form, by dense position (Big5 code L T at
    # (L - 0xA1) * 157 + trail position); 0 means no entry.
    dense = [0] * (94 * 157)
    for c, u in inv:
        lead, trail = c >> 8, c & 0xFF
        pos = trail - 0x40 if trail <= 0x7E else trail - 0xA1 + 63
        dense[(lead - 0xA1) * 157 + pos] = u
    check(sum(1 for u in dense if u) == len(inv), "decode index entries")
    out += [
        "};",
        "",
        "namespace icv::big5 {",
        "const size_t big5_unicode_tab_len = BIG5_UNICODE_FULL_TAB_LEN;",
        "",
        "const uint16_t decode_index[DECODE_INDEX_LEN] = {",
    ]
    for i in range(0, len(dense), 157):
        row = dense[i:i + 157]
        out.append("    // lead %02X" % (0xA1 + i // 157))
        for j in range(0, 157, 16):
            out.append("    " + " ".join("0x%04X," % v for v in row[j:j + 16]))
    out += [
        "};",
        "} // namespace icv::big5",
    ]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) > 2:
        print("usage: %s [OUTPUT_DIR | OUTPUT.cpp]" % argv[0], file=sys.stderr)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = argv[1] if len(argv) == 2 else os.path.join(root, "src/encodings/BIG5")
    try:
        table = build()
        index, rows = build_pages(table)
        inv = inverse(table)
        check(len(inv) == TOTAL, "inverse length")
    except DataError as e:
        print("gen_big5_tables.py: data check failed: %s" % e, file=sys.stderr)
        return 1
    files = {
        "big5_tables.cpp": render(table, index, rows),
        "big5_unicode_tab_single.cpp": render_single(),
        "big5_unicode_tab_full.cpp": render_full(inv),
    }
    if os.path.isdir(target):
        paths = {name: os.path.join(target, name) for name in files}
    else:
        paths = {name: target for name in files if target.endswith(name)}
        if not paths:
            print("gen_big5_tables.py: %s names none of %s" % (target, ", ".join(files)), file=sys.stderr)
            return 2
    for name, path in paths.items():
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(files[name])
    print("gen_big5_tables.py: %d entries, %d pages, all checks passed -> %s"
          % (len(table), len(rows), ", ".join(paths.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
