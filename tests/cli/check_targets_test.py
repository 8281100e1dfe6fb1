#!/usr/bin/env python3
"""Tests of icvconv --check -t A,B,...: for each target what it would lose,
held against --check with that target alone; exit statuses and refusals.

Run: check_targets_test.py --icvconv PATH --modules FROM@TO,... [TestClass...]
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

ICVCONV = None
MODULES = []

# é and the euro sign (BIG5 lacks both, CP950 only é), a character beyond
# the BMP, ten more é on one line, and a stray byte.
TEXT = ("café €5 中\n─═ \U00020000 咁\n" + "é" * 10 + "\n").encode("utf-8") + b"\xff end\n"


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def targets():
    return [t for t in ("BIG5", "CP950", "BIG5-HKSCS", "BIG5-WEB") if "UTF-8@" + t in MODULES]


class CheckTargets(unittest.TestCase):
    def test_each_target_as_check_reports_it_alone(self):
        names = targets()
        for extra in ([], ["--buffer-size=3"]):
            with self.subTest(extra=extra):
                rc, out, err = run(["--check", "-f", "UTF-8", "-t", ",".join(names)] + extra, TEXT)
                self.assertEqual((rc, out), (1, b""))
                lines = err.splitlines()
                self.assertEqual(lines[0], "icvconv: <stdin>:4:1: illegal input at byte 52 (FF)")
                self.assertEqual(lines[-1], "icvconv: 1 illegal or incomplete character in the source")
                for name in names:
                    _, _, alone = run(["--check", "-f", "UTF-8", "-t", name], TEXT)
                    lost = [l.replace("icvconv: ", "icvconv:   ", 1) for l in alone.splitlines()
                            if "unmappable character" in l]
                    if not lost:
                        self.assertIn("icvconv: %s: takes every character" % name, lines)
                        continue
                    head = [i for i, l in enumerate(lines) if l.startswith("icvconv: %s: would lose" % name)]
                    self.assertEqual(len(head), 1, (name, err))
                    m = re.match(r"icvconv: \S+: would lose (\d+) character", lines[head[0]])
                    self.assertEqual(int(m.group(1)), len(lost), name)
                    shown = lines[head[0] + 1:head[0] + 1 + min(5, len(lost))]
                    self.assertEqual(shown, lost[:5], name)

    def test_exit_status_and_refusals(self):
        # CP950 takes the euro sign: one target taking everything is enough.
        rc, _, err = run(["--check", "-f", "UTF-8", "-t", "BIG5,CP950"], "€\n".encode("utf-8"))
        self.assertEqual(rc, 0, err)
        self.assertIn("icvconv: CP950: takes every character", err)
        for args in (["-f", "UTF-8", "-t", "BIG5,CP950"],  # without --check
                     ["--check", "-f", "BIG5", "-t", "UTF-8,UCS-2LE"],  # not a Unicode source
                     ["--check", "-f", "UTF-8", "-t", "BIG5,NOSUCH"]):
            rc, out, err = run(args, b"x\n")
            self.assertEqual((rc, out), (2, b""), args)
            self.assertTrue(err.startswith("icvconv: "), err)


def main():
    global ICVCONV, MODULES
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("--modules", required=True, help="FROM@TO names, comma separated")
    args, rest = ap.parse_known_args()
    ICVCONV = os.path.abspath(args.icvconv)
    MODULES = [m for m in args.modules.split(",") if m]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
