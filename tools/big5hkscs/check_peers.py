#!/usr/bin/env python3
"""Compares the Big5-HKSCS tables (as tools/gen_big5hkscs_tables.py builds
them from the committed extract) with the C library's BIG5-HKSCS converter
code by code, both ways: every two-byte code decoded, every code point up
to U+2FFFF encoded (none above has a code), the single bytes, and the four
two-character sequences; and with Python's big5hkscs (HKSCS-2004) as a
second voice for reading, listing where it differs.

Usage: python3 tools/big5hkscs/check_peers.py      (exit status 1 on a difference from the C library)
"""

import ctypes
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import big5_astral_tables as t  # noqa: E402
import gen_big5hkscs_tables as g  # noqa: E402

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
FAILED = ctypes.c_size_t(-1).value


def converter(to, frm):
    cd = libc.iconv_open(to, frm)
    if cd == FAILED or cd is None:
        sys.exit("check_peers.py: the C library has no %s to %s converter" % (frm.decode(), to.decode()))

    def conv(data):
        libc.iconv(cd, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        outb = ctypes.create_string_buffer(64)
        ip, il = ctypes.c_char_p(ctypes.addressof(inb)), ctypes.c_size_t(len(data))
        op, ol = ctypes.c_char_p(ctypes.addressof(outb)), ctypes.c_size_t(64)
        r = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
        ok = r != FAILED and il.value == 0
        libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
        return outb.raw[:64 - ol.value] if ok else None
    return conv


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    tab = g.build(t.read_extract(os.path.join(root, g.EXTRACT), g.EXTRACT_FIRST))
    decode = {t.code_of_place(p): ((u,) if u < t.MARKER else t.SEQUENCES[u & 0xFFFF])
              for p, u in enumerate(tab["dense"]) if u}
    encode = {u: tab["rows"][tab["index"][u >> 8]][u & 0xFF] for u in range(0x10000)
              if tab["rows"][tab["index"][u >> 8]][u & 0xFF]}
    encode.update(dict(tab["rest"]))
    dec, enc = converter(b"UTF-32LE", b"BIG5-HKSCS"), converter(b"BIG5-HKSCS", b"UTF-32LE")
    problems = []
    for lead in range(0x81, 0xFF):
        for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            code = lead << 8 | trail
            out = dec(bytes([lead, trail]))
            theirs = struct.unpack("<%dI" % (len(out) // 4), out) if out else None
            if theirs != decode.get(code):
                problems.append("read %04X: C library %r, ours %r" % (code, theirs, decode.get(code)))
    for b in range(0x80, 0x100):
        out = dec(bytes([b]))
        theirs = struct.unpack("<I", out)[0] if out else None
        ours = tab["singles"].get(b)
        if theirs != ours:
            problems.append("read %02X: C library %r, ours %r" % (b, theirs, ours))
    singles_back = {u: b for b, u in tab["singles"].items()}
    for u in range(0x80, 0x30000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        out = enc(struct.pack("<I", u))
        theirs = int.from_bytes(out, "big") if out else None
        ours = encode.get(u, singles_back.get(u))
        if theirs != ours:
            problems.append("write U+%04X: C library %r, ours %r" % (u, theirs, ours))
    for code, seq in sorted(t.SEQUENCES.items()):
        out = enc(struct.pack("<2I", *seq))
        if out is None or int.from_bytes(out, "big") != code:
            problems.append("write %r: C library %r, ours %04X" % (seq, out, code))
    python_only, ours_only, differ = [], [], []
    for code, ours in sorted(decode.items()):
        try:
            py = tuple(map(ord, bytes([code >> 8, code & 0xFF]).decode("big5hkscs")))
        except UnicodeDecodeError:
            py = None
        if py is None:
            ours_only.append(code)
        elif py != ours:
            differ.append(code)
    for lead in range(0x81, 0xFF):
        for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            code = lead << 8 | trail
            if code in decode:
                continue
            try:
                bytes([lead, trail]).decode("big5hkscs")
                python_only.append(code)
            except UnicodeDecodeError:
                pass
    print("C library BIG5-HKSCS: %d codes read, %d code points written, %d differences"
          % (len(decode), len(encode) + len(singles_back), len(problems)))
    for p in problems[:50]:
        print("  " + p)
    print("Python big5hkscs (HKSCS-2004): %d codes only we read (%s), %d only Python reads (%s), %d read otherwise"
          % (len(ours_only), " ".join("%04X" % c for c in ours_only[:8]) + (" ..." if len(ours_only) > 8 else ""),
             len(python_only), " ".join("%04X" % c for c in python_only), len(differ)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
