#!/usr/bin/env python3
"""Python's big5 codec for icv_directions: decodes a Big5 file and encodes
the text into the target form, checks the result against the expected file
and prints the best time of PASSES passes in seconds (startup excluded).

usage: py_codec.py TARGET_CODEC BIG5_FILE EXPECTED_FILE PASSES
       py_codec.py agree BIG5_CODES UCS2LE_FILE

The second form reads a character at a time (two bytes of each file, or
one Big5 byte for a character below 0x80) and prints a line of "1" where
the codec decodes the Big5 code as that character and "0" elsewhere.
"""
import sys
import time


def agree(codes_path, chars_path):
    with open(codes_path, "rb") as f:
        codes = f.read()
    with open(chars_path, "rb") as f:
        chars = f.read()
    marks = []
    at = 0
    for k in range(0, len(chars), 2):
        c = chars[k] | chars[k + 1] << 8
        n = 1 if c < 0x80 else 2
        try:
            ok = codes[at:at + n].decode("big5") == chr(c)
        except UnicodeDecodeError:
            ok = False
        marks.append("1" if ok else "0")
        at += n
    print("".join(marks))
    return 0


def main():
    if sys.argv[1] == "agree":
        return agree(sys.argv[2], sys.argv[3])
    target, src_path, expect_path, passes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(src_path, "rb") as f:
        src = f.read()
    with open(expect_path, "rb") as f:
        expect = f.read()
    best = None
    for _ in range(max(1, passes)):
        t0 = time.perf_counter()
        out = src.decode("big5").encode(target)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
        if out != expect:
            print("output differs from the expected bytes", file=sys.stderr)
            return 1
    print(f"{best:.9f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
