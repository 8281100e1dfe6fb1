#!/usr/bin/env python3
"""Tests of icvconv --detect: the report for people and for scripts, the
locations in --check's form, exit statuses, and the same answer whatever
the reads.

Run: detect_test.py --icvconv PATH [TestClass...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ICVCONV = None


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def rows(tsv):
    return [line.split("\t") for line in tsv.splitlines()]


class Detect(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="icvconv-detect-")
        self.addCleanup(self._tmp.cleanup)
        self.dir = self._tmp.name

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)
        return name

    def test_report_names_the_choice_and_the_deciding_code(self):
        f = self.write("euro.txt", b"x \xa4\xa4\nEUR \xa3\xe1\n")
        rc, out, err = run(["--detect", f], cwd=self.dir)
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("euro.txt: CP950"), out)
        self.assertIn("A3 E1 at euro.txt:2:5 (byte 9), which BIG5 lacks", lines[1])
        # A failing candidate's first problem in the form --check gives it.
        _, _, check = run(["--check", "-f", "BIG5", "-t", "UTF-8", f], cwd=self.dir)
        first = check.splitlines()[0][len("icvconv: "):]
        self.assertIn("  BIG5        1 problem character, first " + first, lines)
        self.assertIn("  CP950       fits", lines)

    def test_strict_big5_wins_a_tie(self):
        f = self.write("b5.txt", b"\xa4\xa4\xa4\xe5\n")
        rc, out, _ = run(["--detect", f], cwd=self.dir)
        self.assertEqual(rc, 0)
        head, decided = out.splitlines()[:2]
        self.assertTrue(head.startswith("b5.txt: BIG5 (also fits: CP950"), head)
        self.assertTrue(decided.endswith("; no code outside BIG5"), decided)

    def test_hong_kong_and_web_codes(self):
        # 87 40 is a Hong Kong character; CP950 reads it as private use.
        # With the euro sign A3 E1 beside it only the web's big5 reads both.
        cases = [(b"\xa4\xa4\x87\x40\n", "BIG5-HKSCS", ["CP950", "private-use", "1", "1", "2", "2", "87 40"]),
                 (b"\xa3\xe1\x87\x40\n", "BIG5-WEB", ["BIG5-HKSCS", "fails", "1", "1", "1", "0", "A3 E1"])]
        for data, want, ruled_out in cases:
            with self.subTest(want=want):
                rc, out, _ = run(["--detect", "--format=tsv"], data)
                self.assertEqual(rc, 0)
                table = rows(out)
                self.assertEqual([r[1] for r in table if r[2] == "chosen"], [want])
                self.assertIn(["<stdin>"] + ruled_out, table)
                rc, out, _ = run(["--detect"], data)
                self.assertTrue(out.startswith("<stdin>: %s" % want), out)

    def test_tab_separated_rows_and_exit_status(self):
        good = self.write("good.txt", b"caf\xc3\xa9\n")
        # A lead byte cut off by the end: nothing reads it.
        rc, out, err = run(["--detect", "--format=tsv", good, "-"], b"\xa4", cwd=self.dir)
        self.assertEqual((rc, err), (1, ""))
        table = rows(out)
        self.assertTrue(all(len(r) == 8 for r in table), table)
        by = {(r[0], r[1]): r for r in table}
        self.assertEqual(by[("good.txt", "UTF-8")][2:], ["chosen", "0", "-", "-", "-", "-"])
        self.assertEqual(by[("good.txt", "ASCII")][2:], ["fails", "2", "1", "4", "3", "C3"])
        self.assertEqual(by[("<stdin>", "BIG5")][2:], ["fails", "1", "1", "1", "0", "A4"])
        self.assertNotIn("chosen", [r[2] for r in table if r[0] == "<stdin>"])

    def test_same_answer_from_a_pipe_in_small_reads(self):
        data = (b"\xa4\xa4\x87\x40\n\xef\xbb\xbf\xe4\xb8\xad\xf9\xf9\x80\xc3\n" * 50) + b"\xa3"
        f = self.write("mix.txt", data)
        _, whole, _ = run(["--detect", "--format=tsv", f], cwd=self.dir)
        for size in ("1", "7"):
            rc, piped, err = run(["--detect", "--format=tsv", "--buffer-size=" + size], data)
            self.assertEqual(piped.replace("<stdin>", f), whole, size)

    def test_refused_combinations(self):
        for args in (["--detect", "-o", "x"], ["--detect", "--check"], ["--format=tsv"],
                     ["--detect", "--format=json"]):
            rc, out, err = run(args)
            self.assertEqual((rc, out), (2, ""), args)
            self.assertIn("try 'icvconv --help'", err)


def main():
    global ICVCONV
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    args, rest = ap.parse_known_args()
    ICVCONV = os.path.abspath(args.icvconv)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
