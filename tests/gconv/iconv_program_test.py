#!/usr/bin/env python3
"""The stock iconv program using the module through the gconv adapter
(GCONV_PATH names the build tree's gconv directory), compared byte for byte
with icvconv on the same module, error cases included; and with glibc's own
BIG5 where the conventions of the iconv program are concerned.

Run: iconv_program_test.py --iconv PATH --gconv-dir DIR --icvconv PATH
                           [--via-internal-dir DIR] [--translit PATH]
                           [unittest args...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ICONV = ICVCONV = GCONV_DIR = VIA_INTERNAL_DIR = TRANSLIT = None


def u16(text):
    return text.encode("utf-16-le", "surrogatepass")


# iconv writes its output in 32 KiB blocks: make double-byte characters
# straddle the block boundaries, and make it large.
BLOCK = 32768
TEXT = u16("ab\u4e2d\u6587\n\ufeffx\u20acy\u4e00\u00e9\n" * 40)
STRADDLE = u16(("A" * (BLOCK - 1) + "\u4e00") * 3 + "\u5341" * 1000)


def mixed(n, seed=12345):
    """n characters of the BMP without surrogates, U+FFFE, U+FFFF, weighted
    towards ASCII and CJK, from a fixed linear congruential sequence."""
    out, x = [], seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        k = x >> 16
        if k % 3 == 0:
            c = 0x20 + k % 95
        elif k % 3 == 1:
            c = 0x4E00 + k % 0x5200
        else:
            c = k % 0xD800
        out.append(chr(c))
    return "".join(out)


LARGE = u16(mixed(600000))
BMP = u16("".join(chr(u) for u in range(0x10000) if not (0xD800 <= u <= 0xDFFF) and u < 0xFFFE))
UNMAPPABLE = u16("A\u00e9B\u0100C\u2603\n")


def illegal(unit, before=u16("A\u4e00"), after=u16("B")):
    return before + unit.to_bytes(2, "little") + after


# name, input, suffix of the target, -c, expected exit: 0, or 1 for an error
CASES = [
    ("text", TEXT, "", False, 0),
    ("text -c", TEXT, "", True, 0),
    ("text translit", TEXT, "//TRANSLIT", False, 0),
    ("empty", b"", "", False, 0),
    ("unmappable is ?", UNMAPPABLE, "", False, 0),
    ("unmappable -c", UNMAPPABLE, "", True, 0),
    ("unmappable translit", UNMAPPABLE, "//TRANSLIT", False, 0),
    ("whole BMP", BMP, "", False, 0),
    ("whole BMP translit", BMP, "//TRANSLIT", False, 0),
    ("straddling output blocks", STRADDLE, "", False, 0),
    ("large", LARGE, "", False, 0),
    ("large -c", LARGE, "", True, 0),
    ("lone high surrogate", illegal(0xD800), "", False, 1),
    ("lone low surrogate", illegal(0xDFFF), "", False, 1),
    ("U+FFFE", illegal(0xFFFE), "", False, 1),
    ("U+FFFF", illegal(0xFFFF), "", False, 1),
    ("illegal with translit", illegal(0xD800), "//TRANSLIT", False, 1),
    ("illegal after several blocks", illegal(0xDC00, LARGE, TEXT), "", False, 1),
    ("illegal -c", illegal(0xD800) + illegal(0xFFFF), "", True, 0),
    ("illegal late -c", illegal(0xDC00, LARGE, TEXT), "", True, 0),
    ("cut off at the end", u16("A\u4e00") + b"C", "", False, 1),
    ("cut off -c", u16("A\u4e00") + b"C", "", True, 1),
    ("cut off after several blocks", LARGE + b"C", "", False, 1),
]


def run(argv, data=None, path=None, gconv_dir=None):
    env = dict(os.environ, GCONV_PATH=gconv_dir or GCONV_DIR, LC_ALL="C")
    if path is not None:
        argv = argv + [path]
    p = subprocess.run(argv, input=data if path is None else None, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def iconv(suffix="", c=False, target="ICV-BIG5"):
    return [ICONV, "-f", "UCS-2LE", "-t", target + suffix] + (["-c"] if c else [])


def icvconv(suffix="", c=False):
    return [ICVCONV, "-f", "UCS-2LE", "-t", "BIG5" + suffix] + (["-c"] if c else [])


class FileCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="icv-gconv-test-")

    def tearDown(self):
        self._tmp.cleanup()

    def file(self, data):
        path = os.path.join(self._tmp.name, "in.ucs2")
        with open(path, "wb") as f:
            f.write(data)
        return path


class AgainstIcvconv(FileCase):
    def test_cases(self):
        for name, data, suffix, c, status in CASES:
            with self.subTest(name):
                path = self.file(data)
                rc, out, err = run(iconv(suffix, c), path=path)
                rc2, out2, err2 = run(icvconv(suffix, c), path=path)
                self.assertEqual(rc2, status, err2)
                self.assertEqual(rc, status, err)
                self.assertEqual(len(out), len(out2))
                self.assertTrue(out == out2, "output differs from icvconv's")
                self.assertEqual(err == "", status == 0, err)

    def test_standard_input(self):
        rc, out, err = run(iconv(), data=LARGE)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out == run(icvconv(), data=LARGE)[1])

    def test_ignore_suffix(self):
        # The output is icvconv's; the exit status is glibc's convention for
        # //IGNORE: 1 when anything was dropped (iconv -c gives 0).
        for name, data, dropped in [("clean", u16("ab\u4e2d\u6587\n\ufeffx\u4e00\n" * 9), False),
                                    ("unmappable", UNMAPPABLE, True),
                                    ("illegal", illegal(0xD800), True)]:
            with self.subTest(name):
                path = self.file(data)
                rc, out, err = run(iconv("//IGNORE"), path=path)
                rc2, out2, _ = run(icvconv("//IGNORE"), path=path)
                self.assertEqual(out, out2)
                self.assertEqual(rc2, 0)
                self.assertEqual(rc, 1 if dropped else 0, err)


class AgainstGlibcBig5(FileCase):
    """Conventions of the iconv program: the same statuses, messages and
    output as with glibc's own BIG5 on input both convert alike (ASCII,
    U+4E00, and U+0100, which neither has)."""

    def same(self, data, suffix="", c=False):
        path = self.file(data)
        ours = run(iconv(suffix, c), path=path)
        glibc = run(iconv(suffix, c, target="BIG5"), path=path)
        self.assertEqual(ours[0], glibc[0])
        self.assertEqual(ours[2], glibc[2])
        self.assertTrue(ours[1] == glibc[1], "output differs from glibc's BIG5")
        return ours

    def test_errors(self):
        for name, data in [("illegal", illegal(0xD800)), ("late illegal", illegal(0xD800, u16("A" * 50000))),
                           ("cut off", u16("A\u4e00") + b"C")]:
            with self.subTest(name):
                rc, _, err = self.same(data)
                self.assertEqual(rc, 1)
                self.assertIn("iconv: ", err)

    def test_ignore_on_large_input(self):
        # glibc's //IGNORE stops after the first internal block that dropped
        # something; iconv -c goes on to the end.  The adapter does the same.
        data = u16("A\u0100" + "B" * 100000 + "\u0100C")
        for suffix, c in [("//IGNORE", False), ("", True)]:
            with self.subTest(suffix or "-c"):
                self.same(data, suffix, c)


def big5(data):
    """UCS-2LE data in Big5, by icvconv (characters Big5 lacks become ?)."""
    rc, out, err = run([ICVCONV, "-f", "UCS-2LE", "-t", "BIG5"], data=data)
    assert rc == 0, err
    return out


def decoded(data, c=False):
    """Big5 data read by BIG5@UCS-2LE.so through icvconv: UCS-2LE."""
    rc, out, err = run([ICVCONV, "-f", "BIG5", "-t", "UCS-2LE"] + (["-c"] if c else []), data=data)
    assert rc == 0, err
    return out


def encoded(ucs2, target):
    """UCS-2LE in the target, as glibc's iconv writes it."""
    if target == "UCS-2LE":
        return ucs2
    text = ucs2.decode("utf-16-le")
    if target == "UTF-8":
        return text.encode("utf-8")
    return b"\xff\xfe" + ucs2 if ucs2 else b""  # UTF-16: a mark, little-endian here


TARGETS = ["UTF-8", "UTF-16", "UCS-2LE"]  # builtin, loaded, builtin


class Decoding(FileCase):
    """iconv -f ICV-BIG5: the output of BIG5@UCS-2LE.so (through icvconv),
    in each target."""

    def ours(self, data, target, c=False):
        return run([ICONV, "-f", "ICV-BIG5", "-t", target] + (["-c"] if c else []), path=self.file(data))

    def test_clean(self):
        cases = [("text", big5(TEXT)), ("large", big5(LARGE)), ("whole BMP", big5(BMP)),
                 ("straddling blocks", b"A" * (BLOCK - 1) + b"\xa4\x40" + b"B" * BLOCK)]
        for name, data in cases:
            ref = decoded(data)
            for target in TARGETS:
                with self.subTest(name + " to " + target):
                    rc, out, err = self.ours(data, target)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertTrue(out == encoded(ref, target), "output differs from the module's")

    def test_errors(self):
        before = big5(LARGE)
        for name, bad in [("0x80", b"\x80"), ("0xFF", b"\xff"), ("lead and line feed", b"\xa4\n"),
                          ("code absent from the table", b"\xc8\x40")]:
            data = before + bad + b"A"
            for target in TARGETS:
                with self.subTest(name + " to " + target):
                    rc, out, err = self.ours(data, target)
                    self.assertEqual(rc, 1)
                    self.assertIn("illegal input sequence at position %d" % len(before), err)
                    self.assertTrue(out == encoded(decoded(before), target))
                    rc, out, err = self.ours(data, target, c=True)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertTrue(out == encoded(decoded(data, c=True), target))
        rc, out, err = self.ours(b"A\xa4\x40\xa4", "UTF-8")
        self.assertEqual((rc, out), (1, b"A\xe4\xb8\x80"))
        self.assertIn("incomplete character or shift sequence at end of buffer", err)

    def test_conventions_match_glibc_big5(self):
        # Input glibc's BIG5 reads alike: the same statuses, messages, output.
        for name, data in [("illegal 0xFF", b"A\xa4\x40\xffB"), ("late illegal", b"A" * 50000 + b"\xa0B"),
                           ("cut off", b"A\xa4\x40\xa4"), ("unencodable in the target", b"ab\xa4\x40c")]:
            for target, c in [("UTF-8", False), ("UTF-8", True), ("ASCII", False), ("ASCII", True),
                              ("ASCII//TRANSLIT", False), ("UTF-16", False)]:
                with self.subTest(name + " to " + target + (" -c" if c else "")):
                    path = self.file(data)
                    argv = ["-t", target] + (["-c"] if c else [])
                    ours = run([ICONV, "-f", "ICV-BIG5"] + argv, path=path)
                    glibc = run([ICONV, "-f", "BIG5"] + argv, path=path)
                    self.assertEqual(ours, glibc)

    def test_direct_steps_as_through_internal(self):
        # To UCS-2LE, UTF-16LE and UTF-8 glibc takes the adapter's direct
        # steps; given only the steps through INTERNAL, the iconv program
        # must do exactly the same: status, messages, output.
        if not VIA_INTERNAL_DIR:
            self.skipTest("no gconv-modules of the steps through INTERNAL given")
        dense = b"".join(b"A\x80" if i % 3 else b"\xa4\x40\xff" for i in range(40000))
        cases = [("text", big5(TEXT)), ("large", big5(LARGE)),
                 ("straddling blocks", b"A" * (BLOCK - 1) + b"\xa4\x40" + b"B" * BLOCK),
                 ("late illegal", big5(LARGE) + b"\xa4\n" + big5(TEXT)),
                 ("dense illegal", dense), ("dense illegal and question marks", dense + b"?" + dense),
                 ("cut off", big5(TEXT) + b"\xa4"), ("illegal then cut off", b"A\x80\xa4")]
        for name, data in cases:
            path = self.file(data)
            for target in ["UTF-8", "UTF-16LE", "UCS-2LE", "UTF-8//IGNORE", "UTF-16LE//TRANSLIT"]:
                for c in [False, True]:
                    with self.subTest(name + " to " + target + (" -c" if c else "")):
                        argv = [ICONV, "-f", "ICV-BIG5", "-t", target] + (["-c"] if c else [])
                        self.assertEqual(run(argv, path=path), run(argv, path=path, gconv_dir=VIA_INTERNAL_DIR))


class Transliteration(FileCase):
    def test_library(self):
        if not (TRANSLIT and os.path.exists(TRANSLIT)):
            self.skipTest("no transliteration library at %s: //TRANSLIT gives ?" % TRANSLIT)
        data = u16("caf\u00e9 \u00c5ngstr\u00f6m \u2018q\u2019 \u00bd \u2603")
        path = self.file(data)
        rc, out, err = run(iconv("//TRANSLIT"), path=path)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, run(icvconv("//TRANSLIT"), path=path)[1])


def main():
    global ICONV, ICVCONV, GCONV_DIR, VIA_INTERNAL_DIR, TRANSLIT
    ap = argparse.ArgumentParser()
    ap.add_argument("--iconv", required=True)
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("--gconv-dir", required=True)
    ap.add_argument("--via-internal-dir")
    ap.add_argument("--translit")
    args, rest = ap.parse_known_args()
    ICONV, ICVCONV = args.iconv, os.path.abspath(args.icvconv)
    VIA_INTERNAL_DIR = args.via_internal_dir and os.path.abspath(args.via_internal_dir)
    GCONV_DIR, TRANSLIT = os.path.abspath(args.gconv_dir), args.translit
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
