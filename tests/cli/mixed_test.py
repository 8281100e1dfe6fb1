#!/usr/bin/env python3
"""Tests of icvconv --mixed=PROFILE: each line read as UTF-8 or as the
profile, into one target; the line counts of --stats; a line that is
neither under the --illegal policies; the same output whatever the reads.

Run: mixed_test.py --icvconv PATH [TestClass...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ICVCONV = None

ZHONG_U8 = "中文".encode("utf-8")
ZHONG_B5 = b"\xa4\xa4\xa4\xe5"
# ASCII alone, UTF-8, Big5, and Big5 again with no line feed at the end.
MIXED = b"plain\n" + ZHONG_U8 + b" u8\n" + ZHONG_B5 + b" b5\nend \xa4\x40"


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


class Mixed(unittest.TestCase):
    def test_each_line_read_its_own_way(self):
        want_u8 = "plain\n中文 u8\n中文 b5\nend 一".encode("utf-8")
        want_b5 = b"plain\n" + ZHONG_B5 + b" u8\n" + ZHONG_B5 + b" b5\nend \xa4\x40"
        for target, want in (("UTF-8", want_u8), ("BIG5", want_b5), ("CP950", want_b5)):
            with self.subTest(target=target):
                rc, out, err = run(["--mixed=BIG5", "-t", target, "--stats"], MIXED)
                self.assertEqual((rc, out), (0, want))
                self.assertEqual(err, "icvconv: %d bytes read, %d bytes written, lines read as UTF-8: 1, "
                                      "as BIG5: 2, ASCII (either): 1\n" % (len(MIXED), len(want)))

    def test_the_profile_decides_the_other_lines(self):
        euro = b"\xe2\x82\xac 5\n\xa3\xe1 5\n"  # the euro sign in UTF-8, then in CP950
        rc, out, _ = run(["--mixed=CP950", "-t", "UTF-8"], euro)
        self.assertEqual((rc, out), (0, "€ 5\n€ 5\n".encode("utf-8")))
        rc, out, err = run(["--mixed=BIG5", "-t", "UTF-8"], euro)
        self.assertEqual((rc, out), (1, "€ 5\n".encode("utf-8")))
        self.assertEqual(err, "icvconv: <stdin>:2:1: illegal input at byte 6 (A3 E1)\n")

    def test_a_line_that_is_neither_under_the_policies(self):
        data = b"ok\n" + ZHONG_B5 + b"\x80x\nz\n"
        cases = [([], 1, "ok\n中文".encode("utf-8"), "icvconv: <stdin>:2:3: illegal input at byte 7 (80)\n"),
                 (["--illegal=replace"], 0, "ok\n中文?x\nz\n".encode("utf-8"), ""),
                 (["--illegal=discard"], 0, "ok\n中文x\nz\n".encode("utf-8"), ""),
                 (["--illegal=hex"], 0, "ok\n中文IL--80x\nz\n".encode("utf-8"), "")]
        for extra, rc_want, out_want, err_want in cases:
            with self.subTest(extra=extra):
                for target, conv in (("UTF-8", lambda b: b), ("BIG5", lambda b: b.decode("utf-8").encode("big5"))):
                    rc, out, err = run(["--mixed=BIG5", "-t", target] + extra, data)
                    self.assertEqual((rc, out, err), (rc_want, conv(out_want), err_want), target)

    def test_output_file_untouched_after_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "out.txt")
            with open(target, "wb") as f:
                f.write(b"before")
            rc, _, _ = run(["--mixed=BIG5", "-t", "UTF-8", "-o", target], b"a\n\xff\n")
            self.assertEqual(rc, 1)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"before")

    def test_same_output_in_small_reads(self):
        data = (MIXED + b"\n" + ZHONG_U8 * 20 + b"\n") * 30
        _, whole, _ = run(["--mixed=BIG5", "-t", "UTF-8"], data)
        for size in ("1", "5"):
            rc, out, err = run(["--mixed=BIG5", "-t", "UTF-8", "--buffer-size=" + size], data)
            self.assertEqual((rc, out, err), (0, whole, ""), size)

    def test_refused(self):
        for args in (["--mixed=BIG5", "-f", "UTF-8"], ["--mixed=BIG5", "--check"], ["--mixed=BIG5", "--string"],
                     ["--mixed=UTF-8"], ["--mixed=NOSUCH", "-t", "UTF-8"]):
            rc, out, err = run(args, b"x\n")
            self.assertEqual((rc, out), (2, b""), args)
            self.assertTrue(err.startswith("icvconv: "), err)


def main():
    global ICVCONV
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    args, rest = ap.parse_known_args()
    ICVCONV = os.path.abspath(args.icvconv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
