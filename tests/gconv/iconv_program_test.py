#!/usr/bin/env python3
"""The stock iconv program using the modules through the gconv adapter
(GCONV_PATH names the build tree's gconv directory), compared byte for byte
with icvconv on the same modules, error cases included, for each Big5
profile P of the module list (the charset ICV-P); with glibc's own BIG5
where the conventions of the iconv program are concerned; and ICV-CP950
with ICU's windows-950-2000 (uconv), whose table CP950 is made from.

Run: iconv_program_test.py --iconv PATH --gconv-dir DIR --icvconv PATH
                           [--profiles P...] [--via-internal-dir DIR]
                           [--translit PATH] [--uconv PATH]
                           [unittest args...]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ICONV = ICVCONV = GCONV_DIR = VIA_INTERNAL_DIR = TRANSLIT = UCONV = None
PROFILES = ["BIG5"]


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
    ("unmappable -c", UNMAPPABLE, "", True, 0),
    ("unmappable translit", UNMAPPABLE, "//TRANSLIT", False, 0),
    ("whole BMP -c", BMP, "", True, 0),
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


def icvconv(suffix="", c=False, profile="BIG5"):
    return [ICVCONV, "-f", "UCS-2LE", "-t", profile + suffix] + (["-c"] if c else [])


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
        for profile in PROFILES:
            for name, data, suffix, c, status in CASES:
                with self.subTest(profile + ": " + name):
                    self.same_as_icvconv(profile, data, suffix, c, status)

    def same_as_icvconv(self, profile, data, suffix, c, status):
        path = self.file(data)
        rc, out, err = run(iconv(suffix, c, "ICV-" + profile), path=path)
        rc2, out2, err2 = run(icvconv(suffix, c, profile), path=path)
        self.assertEqual(rc2, status, err2)
        stop = re.search(r"illegal input sequence at position (\d+)", err)
        at = int(stop.group(1)) if stop else 0
        if not suffix and not c and stop and run(icvconv(profile=profile), data=data[at:at + 2])[1] == b"?":
            # Plain, a character the profile lacks stops iconv where icvconv
            # writes "?", after what icvconv writes for the text before it.
            before = data[:at]
            self.assertEqual(rc, 1)
            self.assertEqual(run(icvconv(profile=profile), data=before)[1], run(icvconv(c=True, profile=profile),
                                                                                 data=before)[1])
            self.assertTrue(out == run(icvconv(profile=profile), data=before)[1], "output differs from icvconv's")
            return
        self.assertEqual(rc, status, err)
        self.assertEqual(len(out), len(out2))
        self.assertTrue(out == out2, "output differs from icvconv's")
        self.assertEqual(err == "", status == 0, err)

    def test_standard_input(self):
        rc, out, err = run(iconv(c=True), data=LARGE)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out == run(icvconv(c=True), data=LARGE)[1])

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

    def test_lacking(self):
        # Without //TRANSLIT or //IGNORE a character Big5 lacks stops the
        # conversion there, as with glibc's BIG5 (icvconv writes "?").
        for name, data in [("lacking", UNMAPPABLE), ("late lacking", u16("A" * 50000 + "\u4e00\u0100B"))]:
            with self.subTest(name):
                rc, out, err = self.same(data)
                self.assertEqual(rc, 1)
                self.assertIn("illegal input sequence at position", err)

    def test_ignore_on_large_input(self):
        # glibc's //IGNORE stops after the first internal block that dropped
        # something; iconv -c goes on to the end.  The adapter does the same.
        data = u16("A\u0100" + "B" * 100000 + "\u0100C")
        for suffix, c in [("//IGNORE", False), ("", True)]:
            with self.subTest(suffix or "-c"):
                self.same(data, suffix, c)


def big5(data, profile="BIG5"):
    """UCS-2LE data in the profile, by icvconv (characters it lacks become ?)."""
    rc, out, err = run([ICVCONV, "-f", "UCS-2LE", "-t", profile], data=data)
    assert rc == 0, err
    return out


def decoded(data, c=False, profile="BIG5"):
    """Data of the profile read by its module P@UCS-2LE.so through icvconv:
    UCS-2LE."""
    rc, out, err = run([ICVCONV, "-f", profile, "-t", "UCS-2LE"] + (["-c"] if c else []), data=data)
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

# Per profile: input it stops at, each followed by "A" after clean text.
ILLEGAL = {
    "BIG5": [("0x80", b"\x80"), ("0xFF", b"\xff"), ("lead and line feed", b"\xa4\n"),
             ("code absent from the table", b"\xc8\x40"), ("a lead of CP950 only", b"\x81\x40")],
    "CP950": [("lead and line feed", b"\x81\n"), ("lead and 0xFF", b"\xa4\xff"), ("lead and 0x80", b"\xfe\x80"),
              ("code absent from the table", b"\xa3\xc0")],
}


class Decoding(FileCase):
    """iconv -f ICV-P: the output of P@UCS-2LE.so (through icvconv), in each
    target."""

    def ours(self, data, target, c=False, profile="BIG5"):
        return run([ICONV, "-f", "ICV-" + profile, "-t", target] + (["-c"] if c else []), path=self.file(data))

    def test_clean(self):
        for profile in PROFILES:
            cases = [("text", big5(TEXT, profile)), ("large", big5(LARGE, profile)),
                     ("whole BMP", big5(BMP, profile)),
                     ("straddling blocks", b"A" * (BLOCK - 1) + b"\xa4\x40" + b"B" * BLOCK)]
            for name, data in cases:
                ref = decoded(data, profile=profile)
                for target in TARGETS:
                    with self.subTest(profile + ": " + name + " to " + target):
                        rc, out, err = self.ours(data, target, profile=profile)
                        self.assertEqual((rc, err), (0, ""))
                        self.assertTrue(out == encoded(ref, target), "output differs from the module's")

    def test_round_trip(self):
        # The whole BMP into the profile and back, and into it again: what
        # came back is the module's reading, and it is written as before.
        for profile in PROFILES:
            with self.subTest(profile):
                rc, there, err = run(iconv(c=True, target="ICV-" + profile), path=self.file(BMP))
                self.assertEqual((rc, err), (0, ""))
                rc, back, err = self.ours(there, "UCS-2LE", profile=profile)
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(back == decoded(there, profile=profile))
                rc, again, err = run(iconv(target="ICV-" + profile), path=self.file(back))
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(again == there, "the round trip changed the text")

    def test_errors(self):
        for profile in PROFILES:
            before = big5(LARGE, profile)
            for name, bad in ILLEGAL.get(profile, []):
                data = before + bad + b"A"
                for target in TARGETS:
                    with self.subTest(profile + ": " + name + " to " + target):
                        rc, out, err = self.ours(data, target, profile=profile)
                        self.assertEqual(rc, 1)
                        self.assertIn("illegal input sequence at position %d" % len(before), err)
                        self.assertTrue(out == encoded(decoded(before, profile=profile), target))
                        rc, out, err = self.ours(data, target, c=True, profile=profile)
                        self.assertEqual((rc, err), (0, ""))
                        self.assertTrue(out == encoded(decoded(data, c=True, profile=profile), target))
            rc, out, err = self.ours(b"A\xa4\x40\xa4", "UTF-8", profile=profile)
            self.assertEqual((rc, out), (1, b"A\xe4\xb8\x80"))
            self.assertIn("incomplete character or shift sequence at end of buffer", err)

    def test_conventions_match_glibc_big5(self):
        # Input glibc's BIG5 reads alike: the same statuses, messages, output.
        # Dense illegal input (every other code: a code absent from both
        # tables, bytes that start no character, leads before a bad trail
        # and before ASCII) with question marks of its own, over many of the
        # program's output blocks.
        dense = b"".join(b"A?\xa3\xc0\xa4\x40\x81\xa4\x40\xfe\xfe\xa4\xa0\xa4\x40\xff\xa1\n" for _ in range(6000))
        for name, data in [("illegal 0xFF", b"A\xa4\x40\xffB"), ("late illegal", b"A" * 50000 + b"\xa0B"),
                           ("cut off", b"A\xa4\x40\xa4"), ("unencodable in the target", b"ab\xa4\x40c"),
                           ("dense illegal", dense), ("dense illegal, cut off", dense + b"\xa4")]:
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
        # (0x80 and 0xFF are illegal in BIG5, characters in CP950.)
        dense = b"".join(b"A\x80" if i % 3 else b"\xa4\x40\xff" for i in range(40000))
        dense_leads = b"".join(b"\xa4\n" if i % 3 else b"\x81\x80\xa3\xe1" for i in range(40000))
        for profile in PROFILES:
            cases = [("text", big5(TEXT, profile)), ("large", big5(LARGE, profile)),
                     ("straddling blocks", b"A" * (BLOCK - 1) + b"\xa4\x40" + b"B" * BLOCK),
                     ("late illegal", big5(LARGE, profile) + b"\xa4\n" + big5(TEXT, profile)),
                     ("dense illegal", dense), ("dense illegal and question marks", dense + b"?" + dense),
                     ("dense leads", dense_leads + b"?" + dense_leads),
                     ("cut off", big5(TEXT, profile) + b"\xa4"), ("illegal then cut off", b"A\x80\xa4")]
            for name, data in cases:
                path = self.file(data)
                for target in ["UTF-8", "UTF-16LE", "UCS-2LE", "UTF-8//IGNORE", "UTF-16LE//TRANSLIT"]:
                    for c in [False, True]:
                        with self.subTest(profile + ": " + name + " to " + target + (" -c" if c else "")):
                            argv = [ICONV, "-f", "ICV-" + profile, "-t", target] + (["-c"] if c else [])
                            self.assertEqual(run(argv, path=path),
                                             run(argv, path=path, gconv_dir=VIA_INTERNAL_DIR))


def uconv(args, data):
    """ICU's uconv on data: exit status, output, messages."""
    p = subprocess.run([UCONV, "--no-fallback"] + args, input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def cp950_grid():
    """Every byte from 0x80 on alone, then every lead with every trail byte
    and with the ASCII bytes 0x30 and 0x7F around the trails, each code on
    a line of its own."""
    codes = [bytes([b]) for b in range(0x80, 0x100)]
    trails = [0x30] + list(range(0x40, 0x80)) + list(range(0xA1, 0xFF))
    codes += [bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in trails]
    return b"".join(code + b"\n" for code in codes)


class AgainstIcu(FileCase):
    """ICV-CP950 and ICU's windows-950-2000, the table CP950 is made from:
    the same characters both ways, the same drops with -c and ICU's skip
    (each code on a line of its own, so that a drop shows in its line), and
    the same stops."""

    ICU = "windows-950-2000"

    def setUp(self):
        super().setUp()
        if "CP950" not in PROFILES:
            self.skipTest("the module list has no CP950")
        if not (UCONV and os.path.exists(UCONV)):
            self.skipTest("no uconv (ICU) to compare with")

    def test_codes(self):
        for code, char in [(b"\xa3\xe1", "\u20ac"), (b"\xf9\xf9", "\u2550"), (b"\xfa\x40", "\ue000"),
                           (b"\x80", "\u0080"), (b"\xff", "\uf8f8")]:
            with self.subTest(code.hex()):
                data = b"A" + code + b"B"
                want = ("A" + char + "B").encode("utf-8")
                self.assertEqual(uconv(["-f", self.ICU, "-t", "UTF-8"], data), (0, want, ""))
                self.assertEqual(run([ICONV, "-f", "ICV-CP950", "-t", "UTF-8"], data=data), (0, want, ""))
                self.assertEqual(uconv(["-f", "UTF-8", "-t", self.ICU], want), (0, data, ""))
                self.assertEqual(run([ICONV, "-f", "UTF-8", "-t", "ICV-CP950"], data=want), (0, data, ""))

    def test_whole_table_read(self):
        grid = cp950_grid()
        path = self.file(grid)
        # Direct steps, and through INTERNAL before glibc's UTF-16BE.
        for target in ["UTF-8", "UTF-16LE", "UTF-16BE"]:
            with self.subTest(target):
                rc, icu, err = uconv(["--callback", "skip", "-f", self.ICU, "-t", target], grid)
                self.assertEqual(rc, 0, err)
                rc, ours, err = run([ICONV, "-c", "-f", "ICV-CP950", "-t", target], path=path)
                self.assertEqual((rc, err), (0, ""))
                unit = 1 if target == "UTF-8" else 2
                newline = b"\n" if unit == 1 else (b"\n\0" if target.endswith("LE") else b"\0\n")
                self.assertGreater(icu.count(newline), 20000)
                self.assertTrue(ours == icu, "ICV-CP950 reads the table otherwise than ICU")

    def test_whole_bmp_written(self):
        text = "".join(chr(u) + "\n" for u in range(0x80, 0x10000) if not 0xD800 <= u <= 0xDFFF and u < 0xFFFE)
        data = text.encode("utf-16-le")
        rc, icu, err = uconv(["--callback", "skip", "-f", "UTF-16LE", "-t", self.ICU], data)
        self.assertEqual(rc, 0, err)
        rc, ours, err = run(iconv(c=True, target="ICV-CP950"), path=self.file(data))
        self.assertEqual((rc, err), (0, ""))
        self.assertGreater(len(icu), 19000 * 2)
        self.assertTrue(ours == icu, "ICV-CP950 writes the BMP otherwise than ICU")

    def test_round_trip(self):
        grid = cp950_grid()
        _, icu, _ = uconv(["--callback", "skip", "-f", self.ICU, "-t", "UTF-16LE"], grid)
        _, icu_back, _ = uconv(["-f", "UTF-16LE", "-t", self.ICU], icu)
        rc, ours, err = run([ICONV, "-c", "-f", "ICV-CP950", "-t", "UCS-2LE"], data=grid)
        self.assertEqual((rc, err), (0, ""))
        rc, back, err = run(iconv(target="ICV-CP950"), data=ours)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(back == icu_back, "the round trip differs from ICU's")

    def test_stops(self):
        before = big5(LARGE, "CP950")
        for bad, message in [(b"\xa4\nA", "illegal input sequence at position %d" % len(before)),
                             (b"\x81\x30A", "illegal input sequence at position %d" % len(before)),
                             (b"\xa3\xc0A", "illegal input sequence at position %d" % len(before)),
                             (b"\xa4", "incomplete character or shift sequence at end of buffer")]:
            with self.subTest(bad.hex()):
                data = before + bad
                rc, out, err = run([ICONV, "-f", "ICV-CP950", "-t", "UTF-8"], data=data)
                icu_rc, icu_out, icu_err = uconv(["-f", self.ICU, "-t", "UTF-8"], data)
                self.assertEqual((rc, icu_rc), (1, 1))
                self.assertIn(message, err)
                self.assertIn("failed at input byte position %d." % len(before), icu_err)
                # (uconv leaves out some of what it read before the stop.)
                self.assertTrue(out == encoded(decoded(before, profile="CP950"), "UTF-8") and out.startswith(icu_out),
                                "the text before the stop differs")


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
    global ICONV, ICVCONV, GCONV_DIR, VIA_INTERNAL_DIR, TRANSLIT, UCONV, PROFILES
    ap = argparse.ArgumentParser()
    ap.add_argument("--iconv", required=True)
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("--gconv-dir", required=True)
    ap.add_argument("--profiles", nargs="+", default=PROFILES)
    ap.add_argument("--via-internal-dir")
    ap.add_argument("--translit")
    ap.add_argument("--uconv")
    args, rest = ap.parse_known_args()
    ICONV, ICVCONV, PROFILES, UCONV = args.iconv, os.path.abspath(args.icvconv), args.profiles, args.uconv
    VIA_INTERNAL_DIR = args.via_internal_dir and os.path.abspath(args.via_internal_dir)
    GCONV_DIR, TRANSLIT = os.path.abspath(args.gconv_dir), args.translit
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
