#!/usr/bin/env python3
"""Python's "cp950" codec, the second peer of peer_diff's code page 950
sections, as lines on standard output:

  v VERSION            the Python version
  d CODE CP|-          every single byte 80-FF and every two-byte code (leads
                       81-FE, trails 40-7E and A1-FE) decoded alone: the code
                       point of a single character, or - for an error
  e CP BYTES|-         every BMP code point encoded alone, or - for an error
  l LEADBYTE N         every lead 81-FE followed by any byte: the length of
                       the first illegal sequence Python reads, 0 for none

All numbers are upper-case hexadecimal.
"""
import codecs
import sys

CODEC = "cp950"


def decode(b):
    try:
        s = b.decode(CODEC)
    except UnicodeDecodeError:
        return "-"
    return "%04X" % ord(s) if len(s) == 1 else "-"


def encode(u):
    try:
        return chr(u).encode(CODEC).hex().upper()
    except UnicodeEncodeError:
        return "-"


def first_illegal(b):
    """Length of the first illegal sequence in b, 0 when there is none."""
    found = []

    def handler(e):
        if not found:
            found.append(e.end - e.start)
        return ("", e.end)

    codecs.register_error("peer_diff_first", handler)
    b.decode(CODEC, "peer_diff_first")
    return found[0] if found else 0


def trails():
    return list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))


def main():
    out = ["v %s" % sys.version.split()[0]]
    for b in range(0x80, 0x100):
        out.append("d %02X %s" % (b, decode(bytes([b]))))
    for lead in range(0x81, 0xFF):
        for trail in trails():
            out.append("d %02X%02X %s" % (lead, trail, decode(bytes([lead, trail]))))
    for u in range(0x10000):
        out.append("e %04X %s" % (u, encode(u)))
    for lead in range(0x81, 0xFF):
        for b in range(0x100):
            out.append("l %02X%02X %d" % (lead, b, first_illegal(bytes([lead, b]))))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
