#!/usr/bin/env python3
"""Tests of the icvconv program: outputs byte for byte, exit statuses and
messages, streaming through small buffers, files, pipes and failures.

Run: cli_test.py --icvconv PATH --fake-dir DIR [--build-dir DIR] [TestClass...]
"""
import argparse
import gzip
import os
import re
import resource
import select
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

ICVCONV = None
FAKE_DIR = None
BUILD_DIR = None


def u16(text):
    return text.encode("utf-16-le")


# Fixtures: UCS-2LE text with a CJK character, an unmappable one (U+00E9) and
# an illegal unit (the lone surrogate U+D800).
CLEAN = u16("A\u4e00\u00e9")                     # 41 | A4 40 | ?
ILLEGAL = u16("A") + b"\x00\xd8" + u16("B")      # A, D800, B
MIXED = u16("A\u00e9") + b"\x00\xd8" + u16("B")  # A, é, D800, B
NULLS = u16("A\0B")
TEXT = u16("ab\u4e2d\u6587\n\ufeffx\u20acy\u4e00\nIL--41 NI--42 IL\nIL--43\n" * 3)


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="icvconv-test-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def assert_ok(self, args, stdin, out):
        rc, got, err = run(args, stdin)
        self.assertEqual((rc, err), (0, ""), args)
        self.assertEqual(got, out, args)


class Options(TempDirCase):
    def test_treatments_byte_exact(self):
        cases = [
            ([], CLEAN, b"A\xa4\x40?"),
            (["--unmappable=replace"], CLEAN, b"A\xa4\x40?"),
            (["--unmappable=discard"], CLEAN, b"A\xa4\x40"),
            (["--unmappable=hex"], CLEAN, b"A\xa4\x40NI--E9NI--00"),
            (["--illegal=discard"], ILLEGAL, b"AB"),
            (["--illegal=replace"], ILLEGAL, b"A?B"),
            (["--illegal=hex"], ILLEGAL, b"AIL--00IL--D8B"),
            (["--illegal=hex", "--unmappable=hex"], MIXED, b"ANI--E9NI--00IL--00IL--D8B"),
            (["--flags=0x1200"], MIXED, b"ANI--E9NI--00IL--00IL--D8B"),
            (["-c"], MIXED, b"AB"),
            (["-t", "BIG5//IGNORE"], MIXED, b"AB"),
            (["-t", "big-five//ignore"], MIXED, b"AB"),
            (["--restore-hex=illegal"], u16("IL--A4IL--40 NI--41"), b"\xa4\x40 NI--41"),
            (["--restore-hex=unmappable"], u16("IL--A4 NI--41"), b"IL--A4 A"),
            (["--restore-hex=illegal,unmappable"], u16("NI--41IL--42"), b"AB"),
            (["--restore-hex=none"], u16("IL--41"), b"IL--41"),
            (["-f", "UnicodeLittle", "-t", "CSBIG5"], CLEAN, b"A\xa4\x40?"),
            # A null character is text in a stream; --string stops at it.
            ([], NULLS, b"A\x00B"),
            (["--string"], NULLS, b"A"),
            (["--string", "--null=stop"], NULLS, b"A"),
            (["--string", "--null=discard"], NULLS, b"AB"),
            (["--string", "--illegal=replace"], ILLEGAL, b"A?B"),
            (["--string", "--illegal=replace"], u16("AB") + b"\x43", b"AB?"),
        ]
        for args, data, out in cases:
            with self.subTest(args=args):
                self.assert_ok(args, data, out)

    def test_options_select_module_flags(self):
        # The stand-in module writes the flags it was opened with at the end
        # of each input.
        cases = [
            ([], "[flags=0x0000 via=a"),
            (["--illegal=discard"], "[flags=0x0100 via=a"),
            (["--illegal=replace"], "[flags=0x0002 via=a"),
            (["--illegal=hex"], "[flags=0x0200 via=a"),
            (["--unmappable=discard"], "[flags=0x0800 via=a"),
            (["--unmappable=hex"], "[flags=0x1000 via=a"),
            (["--unmappable=translit"], "[flags=0x4000 via=a"),
            (["--restore-hex=illegal"], "[flags=0x0400 via=a"),
            (["--restore-hex=unmappable,illegal"], "[flags=0x2400 via=a"),
            (["-c"], "[flags=0x0900 via=a"),
            (["--illegal=hex", "--illegal=stop"], "[flags=0x0000 via=a"),
            (["-t", "ECHO//TRANSLIT"], "[flags=0x4000 via=a"),
            (["-t", "ECHO//TRANSLIT//IGNORE"], "[flags=0x4900 via=a"),
            (["--flags=0x0001", "--unmappable=hex"], "[flags=0x1001 via=a"),
            (["--flags=65535"], "[flags=0xFFFF via=a"),
            (["--string"], "[str flags=0x0000]"),
            (["--string", "--null=discard", "--illegal=replace"], "[str flags=0x0003]"),
        ]
        for args, mark in cases:
            with self.subTest(args=args):
                rc, out, err = run(["--module-dir", FAKE_DIR, "-f", "FAKE", "-t", "ECHO"] + args,
                                   b"xy")
                self.assertEqual((rc, err), (0, ""))
                self.assertIn(mark.encode(), out)
                self.assertIn(b"xy", out)

    def test_stats(self):
        rc, out, err = run(["--stats"], u16("A\u00e9\u4e00\u20ac\n"))
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"A?\xa4\x40?\n")
        self.assertEqual(err, "icvconv: 10 bytes read, 6 bytes written, unmappable characters: 2\n")
        # Discarded and escaped characters are counted too; the count stays
        # exact when small buffers make calls fail with E2BIG.
        for extra in (["--unmappable=discard"], ["--unmappable=hex", "--buffer-size=3"]):
            with self.subTest(extra=extra):
                rc, out, err = run(["--stats"] + extra, TEXT)
                self.assertEqual(rc, 0)
                self.assertRegex(err, r"unmappable characters: 3\n$")

    def test_progress_line(self):
        f = self.write("in", CLEAN)
        rc, out, err = run(["--progress", f])
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"^icvconv: 100% .* MiB/s, 0:00 left\n$")
        rc, out, err = run(["--no-progress", f])
        self.assertEqual(err, "")
        rc, out, err = run([f])
        self.assertEqual(err, "")  # not a terminal, and a small input

    def test_help_version_list(self):
        rc, out, err = run(["--help"])
        self.assertEqual(rc, 0)
        self.assertIn(b"Usage: icvconv [-f FROM] [-t TO] [OPTIONS] [FILE...]", out)
        rc, out, err = run(["--version"])
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^icvconv \d+\.\d+\.\d+\n$")
        # Found beside the program in the build tree without being told.
        rc, out, err = run(["--list"])
        self.assertEqual((rc, out), (0, b"UCS-2LE -> BIG5\n"))
        rc, out, err = run(["--list", "--module-dir", FAKE_DIR])
        self.assertEqual((rc, out), (0, b"FAKE -> BROKEN\nFAKE -> ECHO\n"))
        rc, out, err = run(["--list", "--module-dir", self.path("none")])
        self.assertEqual(rc, 2)
        self.assertIn("No such file or directory", err)


class Errors(TempDirCase):
    def test_illegal_and_incomplete_input_messages(self):
        bom = b"\xff\xfe"
        cases = [
            # name, data, output before the error, message
            ("notes.txt", u16("ab\ncd") + b"\x00\xd8" + u16("ef"), b"ab\ncd",
             "notes.txt:2:3: illegal input at byte 10 (00 D8)"),
            ("bom.txt", bom + u16("x\u4e00") + b"\xfe\xff", b"x\xa4\x40",
             "bom.txt:1:4: illegal input at byte 6 (FE FF)"),
            ("first.txt", b"\x00\xdc" + u16("a"), b"",
             "first.txt:1:1: illegal input at byte 0 (00 DC)"),
            ("cut.txt", u16("a\nbc") + b"\x41", b"a\nbc",
             "cut.txt:2:3: incomplete character at byte 8 (41)"),
            ("lf.txt", u16("\u0a41\n") + b"\xff\xff", b"?\n",
             "lf.txt:2:1: illegal input at byte 4 (FF FF)"),
        ]
        for name, data, out, msg in cases:
            for extra in ([], ["--buffer-size=3"], ["--string"]):
                with self.subTest(name=name, extra=extra):
                    f = self.write(name, data)
                    rc, got, err = run(extra + [name], cwd=self.dir)
                    self.assertEqual(rc, 1)
                    self.assertEqual(got, out)
                    self.assertEqual(err, "icvconv: " + msg + "\n")
                    os.unlink(f)

    def test_stdin_and_later_files_are_located(self):
        good = self.write("good", u16("ok\n"))
        rc, out, err = run([good, "-"], u16("x\ny") + b"\x00\xd8")
        self.assertEqual((rc, out), (1, b"ok\nx\ny"))
        self.assertEqual(err, "icvconv: <stdin>:2:2: illegal input at byte 6 (00 D8)\n")

    def test_bad_codeset_names(self):
        cases = [
            (["-f", "../UCS-2LE"], 'codeset name "../UCS-2LE" holds ".."'),
            (["-t", "lib/BIG5"], 'codeset name "lib/BIG5" holds a path separator'),
            (["-t", "/etc/passwd"], "holds a path separator"),
            (["-f", "UCS\x012LE"], 'codeset name "UCS\\x012LE" holds a control character'),
            (["-f", ""], 'codeset name "" is empty'),
            (["-t", "B" * 65], "is too long"),
            (["-t", "BIG5//FAST"], "unknown suffix"),
            (["-t", "EUC-KR"], "cannot convert from UCS-2LE to EUC-KR: no conversion from "
                               "UCS-2LE to EUC-KR in "),
            (["-f", "FAKE", "-t", "BROKEN", "--module-dir", FAKE_DIR],
             "lacks the entry point _icv_iconvctl"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                rc, out, err = run(args, CLEAN)
                self.assertEqual((rc, out), (2, b""))
                self.assertIn(text, err)
                self.assertEqual(err.count("\n"), 1)

    def test_usage_errors(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x"], "unknown option '-x'"),
            (["-f"], "option '-f' needs a value"),
            (["--illegal=maybe"], "--illegal: expected stop, discard, replace or hex, not 'maybe'"),
            (["--unmappable=drop"], "--unmappable: expected replace, discard, hex or translit"),
            (["--restore-hex=all"], "--restore-hex: expected illegal, unmappable or none"),
            (["--flags=0x1G"], "--flags: not a number"),
            (["--flags=0x100000000"], "--flags: not a number in range"),
            (["--buffer-size=0"], "--buffer-size: must be at least 1"),
            (["--buffer-size=-5"], "--buffer-size: not a number"),
            (["--null=discard"], "--null applies only with --string"),
            (["--string", "--unmappable=hex"], "--string honours only"),
            (["--string", "-t", "BIG5//IGNORE"], "--string takes no //IGNORE"),
            (["--check", "-o", "x"], "--check writes no output"),
            (["--string", "--check"], "--check and --string"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                rc, out, err = run(args, CLEAN)
                self.assertEqual((rc, out), (2, b""))
                self.assertIn(text, err)
                self.assertTrue(err.endswith(" (try 'icvconv --help')\n"), err)
                self.assertEqual(err.count("\n"), 1)

    def test_unreadable_inputs_and_failed_writes(self):
        os.mkdir(self.path("adir"))
        good = self.write("good", CLEAN)
        cases = [
            ([self.path("missing")], "missing: No such file or directory"),
            ([self.path("adir")], "adir: Is a directory"),
            ([good, self.path("missing")], "missing: No such file or directory"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                rc, out, err = run(args)
                self.assertEqual(rc, 2)
                self.assertIn(text, err)
        with open("/dev/full", "wb") as full:
            p = subprocess.run([ICVCONV, good], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr.decode(),
                         "icvconv: write error on standard output: No space left on device\n")
        rc, out, err = run(["-o", "/dev/full", good])
        self.assertEqual(rc, 2)
        self.assertIn("write error on /dev/full: No space left on device", err)

    def test_failed_write_is_reported_before_later_input(self):
        # Large pieces go to files while the next is converted; a write that
        # failed is still what is reported, not the illegal input that the
        # next piece holds.  A file size limit makes the writes fail.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))

        data = TEXT * 1500 + b"\x00\xd8" + TEXT
        self.assertGreater(len(TEXT * 1500), 262144)
        src = self.write("in", data)
        target = self.write("out.big5", b"previous")
        for to_file in (True, False):
            with self.subTest(to_file=to_file), open(self.path("stdout"), "wb") as f:
                args = ["-o", target, src] if to_file else [src]
                p = subprocess.run([ICVCONV] + args, stdout=f, stderr=subprocess.PIPE,
                                   preexec_fn=limit)
                name = target if to_file else "standard output"
                self.assertEqual((p.returncode, p.stderr.decode()),
                                 (2, "icvconv: write error on %s: File too large\n" % name))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous")
        self.assertEqual(os.path.getsize(self.path("stdout")), 50000)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "out.big5", "stdout"])


class Streams(TempDirCase):
    def test_small_buffers_give_the_same_output(self):
        whole = run(["--string", "--illegal=replace"], TEXT)[1]
        self.assertIn(b"\xa4\xa4\xa4\xe5\nx?y", whole)
        for option_set in ([], ["--unmappable=hex"], ["--restore-hex=illegal,unmappable"]):
            reference = run(option_set, TEXT)
            self.assertEqual(reference[0], 0)
            for size in (1, 2, 3, 5, 7, 11, 64):
                with self.subTest(options=option_set, size=size):
                    got = run(option_set + ["--buffer-size=%d" % size], TEXT)
                    self.assertEqual(got, reference)

    def test_escape_across_read_boundaries_is_restored(self):
        # A prefix fragment "IL" before an escape must not hide the escape,
        # wherever the reads end.
        data = u16("IL") + u16("IL--41") + u16("xNI--42")
        for size in range(1, 30):
            with self.subTest(size=size):
                self.assert_ok(["--restore-hex=illegal,unmappable", "--buffer-size=%d" % size],
                               data, b"ILAxB")

    def test_pipes(self):
        # Input from a pipe and output into one, through a shell pipeline.
        p = subprocess.run("cat | '%s' | cat" % ICVCONV, shell=True, input=CLEAN,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stdout), (0, b"A\xa4\x40?"))

    def test_many_chunks_read_ahead_from_files_and_pipes(self):
        # Far more chunks than are read ahead: a file of one chunk (read
        # without a thread) is the reference for files and pipes read ahead.
        text = TEXT * 500
        bad = text + b"\x00\xd8" + u16("z")
        self.write("text", text)
        self.write("bad", bad)
        for opts in ([], ["--unmappable=hex"], ["--restore-hex=illegal,unmappable"]):
            reference = run(opts + ["text"], cwd=self.dir)
            self.assertEqual(reference[0], 0)
            for size in ("1000", "997"):
                with self.subTest(options=opts, size=size):
                    small = opts + ["--buffer-size=" + size]
                    self.assertEqual(run(small + ["text"], cwd=self.dir), reference)
                    self.assertEqual(run(small, text), reference)
        # An error near the end is located the same way: read back from a
        # file, counted on the way from a pipe.
        where = "%d:1: illegal input at byte %d (00 D8)\n" % (text.count(u16("\n")) + 1, len(text))
        whole = run(["text"], cwd=self.dir)[1]
        for args, stdin, name in ((["bad"], b"", "bad"), ([], bad, "<stdin>")):
            with self.subTest(input=name):
                rc, out, err = run(["--buffer-size=1000"] + args, stdin, cwd=self.dir)
                self.assertEqual((rc, out), (1, whole))
                self.assertEqual(err, "icvconv: %s:%s" % (name, where))

    def test_large_pieces_written_beside_the_conversion(self):
        # Pieces this large are written on a thread (small ones at once): to
        # a pipe, a file named by -o and a file on standard output alike.
        text = TEXT * 3000
        src = self.write("in", text)
        reference = run(["--buffer-size=4096", src])
        self.assertEqual(reference[0], 0)
        self.assertGreater(len(reference[1]), 3 * 65536)
        self.assertEqual(run([src]), reference)
        self.assert_ok(["-o", self.path("out"), src], b"", b"")
        with open(self.path("stdout"), "wb") as f:
            p = subprocess.run([ICVCONV, src], stdout=f, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        for name in ("out", "stdout"):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), reference[1], name)

    def test_pipe_left_open(self):
        # Output follows each piece of input, and an error ends the run at
        # once, though the pipe it reads from never ends.
        p = subprocess.Popen([ICVCONV], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            p.stdin.write(u16("hi\n"))
            p.stdin.flush()
            ready, _, _ = select.select([p.stdout], [], [], 60)
            self.assertEqual(ready, [p.stdout])
            self.assertEqual(os.read(p.stdout.fileno(), 16), b"hi\n")
            p.stdin.write(ILLEGAL)
            p.stdin.flush()
            self.assertEqual(p.wait(timeout=60), 1)
            self.assertEqual(p.stdout.read(), b"A")
            self.assertEqual(p.stderr.read().decode(),
                             "icvconv: <stdin>:2:2: illegal input at byte 8 (00 D8)\n")
        finally:
            p.kill()
            p.wait()
            for f in (p.stdin, p.stdout, p.stderr):
                f.close()


class Files(TempDirCase):
    def test_several_files_in_order(self):
        a = self.write("a", u16("one\n"))
        b = self.write("b", b"\xff\xfe" + u16("two\u4e00\n"))
        c = self.write("c", u16("IL"))
        self.assert_ok([a, b, a], b"", b"one\ntwo\xa4\x40\none\n")
        self.assert_ok([a, "-", b], u16("mid\n"), b"one\nmid\ntwo\xa4\x40\n")
        # The pending "IL" of one file is written at its end, not joined to
        # the next file's text.
        self.assert_ok(["--restore-hex=illegal", c, self.write("d", u16("--41"))], b"",
                       b"IL--41")
        rc, out, err = run(["--module-dir", FAKE_DIR, "-f", "FAKE", "-t", "ECHO", a, a])
        self.assertEqual(out.count(b"[flags=0x0000 via=a open=1]"), 2)

    def test_output_file_replaced_only_on_success(self):
        target = self.write("out.big5", b"previous")
        os.chmod(target, 0o640)
        good = self.write("good", CLEAN)
        bad = self.write("bad", ILLEGAL)
        for args, rc_want in (([good, bad], 1), ([good, self.path("missing")], 2),
                              (["-t", "EUC-KR", good], 2)):
            with self.subTest(args=args):
                rc, out, err = run(["-o", target] + args)
                self.assertEqual((rc, out), (rc_want, b""))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous")
                self.assertEqual(sorted(os.listdir(self.dir)), ["bad", "good", "out.big5"])
        self.assert_ok(["-o", target, good], b"", b"")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"A\xa4\x40?")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
        # A new file on failure is not created at all; on success it is.
        rc, out, err = run(["-o", self.path("new"), bad])
        self.assertEqual(rc, 1)
        self.assertFalse(os.path.exists(self.path("new")))
        self.assert_ok(["-o", self.path("new"), good], b"", b"")
        # Converting a file onto itself reads it whole before replacing it.
        self.assert_ok(["-o", good, good], b"", b"")
        with open(good, "rb") as f:
            self.assertEqual(f.read(), b"A\xa4\x40?")


class Check(TempDirCase):
    def test_reports_every_problem_character(self):
        f = self.write("in.txt", u16("A\u00e9\n\u4e00") + b"\x00\xd8" + u16("\u20ac\nx") + b"\x41")
        expected = ("icvconv: in.txt:1:2: unmappable character at byte 2 (E9 00)\n"
                    "icvconv: in.txt:2:2: illegal input at byte 8 (00 D8)\n"
                    "icvconv: in.txt:2:3: unmappable character at byte 10 (AC 20)\n"
                    "icvconv: in.txt:3:2: incomplete character at byte 16 (41)\n"
                    "icvconv: 4 problem characters (2 illegal, 2 unmappable)\n")
        for extra in ([], ["--buffer-size=3"], ["-c", "--unmappable=hex"]):
            with self.subTest(extra=extra):
                rc, out, err = run(["--check"] + extra + ["in.txt"], cwd=self.dir)
                self.assertEqual((rc, out), (1, b""))
                self.assertEqual(err, expected)

    def test_clean_input_and_restored_escapes(self):
        rc, out, err = run(["--check"], u16("A\u4e00\n"))
        self.assertEqual((rc, out, err), (0, b"", ""))
        # Escapes that --restore-hex turns into bytes are no problem.
        rc, out, err = run(["--check", "--restore-hex=illegal"], u16("IL--E9\u00e9"))
        self.assertEqual((rc, out), (1, b""))
        self.assertIn("<stdin>:1:7: unmappable character at byte 12 (E9 00)", err)


class Install(unittest.TestCase):
    def test_installed_program_uses_installed_module(self):
        if not BUILD_DIR:
            self.skipTest("no build directory given")
        with tempfile.TemporaryDirectory(prefix="icvconv-install-") as root:
            # Staged under DESTDIR: some files (the transliteration library)
            # have absolute destinations that a prefix does not move.
            prefix = os.path.join(root, "opt", "icv")
            p = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", "/opt/icv"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, DESTDIR=root))
            self.assertEqual(p.returncode, 0, p.stdout.decode())
            exe = os.path.join(prefix, "bin", "icvconv")
            p = subprocess.run([exe, "--list"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((p.returncode, p.stdout), (0, b"UCS-2LE -> BIG5\n"),
                             p.stderr.decode())
            p = subprocess.run([exe], input=CLEAN, stdout=subprocess.PIPE)
            self.assertEqual((p.returncode, p.stdout), (0, b"A\xa4\x40?"))
            # Compressed, as man reads it and Debian requires.
            man = [os.path.join(d, f) for d, _, fs in os.walk(prefix) for f in fs
                   if f.startswith("icvconv.1")]
            self.assertEqual([os.path.basename(m) for m in man], ["icvconv.1.gz"])
            with gzip.open(man[0]) as f:
                self.assertTrue(f.read().startswith(b".TH ICVCONV 1 "))
            self.assertTrue(os.path.exists(os.path.join(prefix, "include", "icv", "host.h")))


def main():
    global ICVCONV, FAKE_DIR, BUILD_DIR
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("--fake-dir", required=True)
    ap.add_argument("--build-dir")
    args, rest = ap.parse_known_args()
    ICVCONV = os.path.abspath(args.icvconv)
    FAKE_DIR = os.path.abspath(args.fake_dir)
    BUILD_DIR = args.build_dir and os.path.abspath(args.build_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
