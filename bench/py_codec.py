#!/usr/bin/env python3
"""Python's big5 codec for icv_directions: decodes a Big5 file and encodes
the text into the target form, checks the result against the expected file
and prints the best time of PASSES passes in seconds (startup excluded).

usage: py_codec.py TARGET_CODEC BIG5_FILE EXPECTED_FILE PASSES
"""
import sys
import time


def main():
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
