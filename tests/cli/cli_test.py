#!/usr/bin/env python3
"""Tests of the icvconv program: outputs byte for byte, exit statuses and
messages, streaming through small buffers, files, pipes and failures.

Run: cli_test.py --icvconv PATH --modules FROM@TO,... --fake-dir DIR [--build-dir DIR]
     [TestClass...]
"""
import argparse
import gzip
import os
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

ICVCONV = None
MODULES = []  # FROM@TO of every module the build makes (src/modules/modules.list)
FAKE_DIR = None
BUILD_DIR = None
TRANSLIT_PATH = None
NO_TMPFILE = None
FAULTS = None  # the library faults.c, preloaded to make one call fail
SANITIZED = False  # icvconv and the modules are built with sanitizers


def u16(text):
    return text.encode("utf-16-le")


def u32(text):
    """UCS-4 in the host's byte order."""
    return text.encode("utf-32-le" if sys.byteorder == "little" else "utf-32-be")


def listed(modules):
    """What --list shows for a directory holding these modules (FROM@TO
    names): in byte order of the file names."""
    files = sorted((m + ".so").encode() for m in modules)
    return b"".join(f[:-3].replace(b"@", b" -> ") + b"\n" for f in files)


# Fixtures: UCS-2LE text with a CJK character, an unmappable one (U+00E9) and
# an illegal unit (the lone surrogate U+D800).
CLEAN = u16("A\u4e00\u00e9")                     # 41 | A4 40 | ?
ILLEGAL = u16("A") + b"\x00\xd8" + u16("B")      # A, D800, B
MIXED = u16("A\u00e9") + b"\x00\xd8" + u16("B")  # A, é, D800, B


def buffer_sizes(stop):
    """The buffer sizes from 1 to stop - 1 that a test runs through: all of
    them, but in a sanitized build, where a run costs many times more, 1 to
    9, then every seventh, and the last."""
    if not SANITIZED:
        return list(range(1, stop))
    return sorted(set(range(1, min(stop, 10))) | set(range(10, stop, 7)) | {stop - 1})
NULLS = u16("A\0B")
TEXT = u16("ab\u4e2d\u6587\n\ufeffx\u20acy\u4e00\nIL--41 NI--42 IL\nIL--43\n" * 3)


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def sanitized():
    with open(ICVCONV, "rb") as f:
        return b"__asan_init" in f.read()


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="icvconv-test-")
        self.dir = self._tmp.name
        # Removed after what tests add (a file system mounted in it).
        self.addCleanup(self._tmp.cleanup)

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
            (["--flags=0x7F03"], "[flags=0x7F03 via=a"),
            (["--flags=32515"], "[flags=0x7F03 via=a"),
            (["--flags=0256"], "[flags=0x0100 via=a"),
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
        # The limit of the buffer, and which source makes U+FFFE illegal.
        help_text = b" ".join(out.split())
        self.assertIn(b"(default 262144, at most 4194304)", help_text)
        self.assertIn(b"illegal input (from UCS-2LE a lone surrogate, U+FFFE or U+FFFF; from UTF-16LE a lone "
                      b"surrogate;", help_text)
        self.assertIn(b"characters the target lacks (U+FFFE and U+FFFF from UTF-8 and UTF-16LE among them)",
                      help_text)
        rc, out, err = run(["--version"])
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^icvconv \d+\.\d+\.\d+\n$")
        # Found beside the program in the build tree without being told.
        rc, out, err = run(["--list"])
        self.assertEqual((rc, out), (0, listed(MODULES)))
        # FAKE@BROKEN lacks an entry point: no conversion opens from it.
        rc, out, err = run(["--list", "--module-dir", FAKE_DIR])
        self.assertEqual((rc, out), (0, b"FAKE -> ECHO\n"))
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
            (["-t", "EUC-KR"], "icvconv: no conversion from UCS-2LE to EUC-KR in /"),
            (["-t", "euc-kr"], "(try 'icvconv --list')"),
            (["-f", "FAKE", "-t", "BROKEN", "--module-dir", FAKE_DIR],
             "lacks the entry point _icv_iconvctl"),
            # A name longer than any the host takes is shown cut short.
            (["-f", "A" * 5000], 'cannot convert from %s... to BIG5: codeset name "%s..." is too long'
             % ("A" * 40, "A" * 40)),
        ]
        for args, text in cases:
            with self.subTest(args=[a[:70] for a in args]):
                rc, out, err = run(args, CLEAN)
                self.assertEqual((rc, out), (2, b""))
                self.assertIn(text, err)
                self.assertEqual(err.count("\n"), 1)
                self.assertLess(len(err), 300)

    def test_module_for_another_machine_is_named(self):
        # The loader calls such a file missing; the message says what it is.
        mods = self.path("mods")
        os.mkdir(mods)
        with open(os.path.join(os.path.dirname(ICVCONV), "..", "lib", "iconv", "UCS-2LE@BIG5.so"), "rb") as f:
            module = bytearray(f.read())
        ours = int.from_bytes(module[18:20], "little")
        module[18:20] = (62 if ours == 183 else 183).to_bytes(2, "little")  # x86-64 or AArch64
        with open(os.path.join(mods, "UCS-2LE@BIG5.so"), "wb") as f:
            f.write(module)
        rc, out, err = run(["--module-dir", mods], CLEAN)
        self.assertEqual((rc, out), (2, b""))
        self.assertRegex(err, r"^icvconv: cannot convert from UCS-2LE to BIG5: the module %s/UCS-2LE@BIG5\.so "
                              r"is built for 64-bit (AArch64|x86-64), not for this machine's 64-bit \S+\n$"
                         % re.escape(mods))

    def test_usage_errors(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x"], "unknown option '-x'"),
            (["--version=3"], "option '--version' takes no value"),
            (["--help=x"], "option '--help' takes no value"),
            (["-f"], "option '-f' needs a value"),
            (["--illegal=maybe"], "--illegal: expected stop, discard, replace or hex, not 'maybe'"),
            (["--unmappable=drop"], "--unmappable: expected replace, discard, hex or translit"),
            (["--restore-hex=all"], "--restore-hex: expected illegal, unmappable or none"),
            (["--flags=0x1G"], "--flags: not a number"),
            (["--flags=0x100000000"], "--flags: not a number in range"),
            (["--buffer-size=0"], "--buffer-size: must be at least 1"),
            (["--buffer-size=4194305"], "--buffer-size: not a number in range (at most 4194304): '4194305'"),
            (["--buffer-size=-5"], "--buffer-size: not a number"),
            (["--null=discard"], "--null applies only with --string"),
            (["--string", "--unmappable=hex"], "--string honours only"),
            (["--string", "-t", "BIG5//IGNORE"], "--string takes no //IGNORE"),
            (["--check", "-o", "x"], "--check writes no output"),
            (["--string", "--check"], "--check and --string"),
            # Inside a cluster the option itself is named.
            (["-cx"], "unknown option '-x'"),
            (["-xc"], "unknown option '-x'"),
            (["-cf"], "option '-f' needs a value"),
            (["--from"], "option '--from' needs a value"),
            # Numbers: decimal or 0x hexadecimal, nothing around them, and
            # only defined behaviour flags.
            (["--buffer-size= 5"], "--buffer-size: not a number: ' 5'"),
            (["--buffer-size=5 "], "--buffer-size: not a number"),
            (["--buffer-size=0x"], "--buffer-size: not a number"),
            (["--flags=0x8000"], "--flags: '0x8000' holds bits that are no behaviour flag"),
            (["--flags=65535"], "holds bits that are no behaviour flag"),
            # String mode honours no other flags.
            (["--string", "--flags=0x0100"], "--string honours only"),
            (["--string", "-t", "BIG5//TRANSLIT"], "--string takes no //IGNORE or //TRANSLIT"),
            (["--bad\x1b[2J"], "unknown option '--bad\\x1B[2J'"),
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



def u16_restore_oracle(text, il=True, ni=True):
    """What one conversion call makes of ASCII text (and characters Big5
    lacks, written "?") with the restore flags: an escape is taken wherever
    one starts, left to right."""
    out, i = bytearray(), 0
    starts = ("I" if il else "") + ("N" if ni else "")
    while i < len(text):
        c = text[i]
        esc = text[i:i + 6]
        if c and c in starts and len(esc) == 6 and esc[:4] == c + ("L--" if c == "I" else "I--") \
                and all(h in "0123456789abcdefABCDEF" for h in esc[4:]):
            out.append(int(esc[4:], 16))
            i += 6
            continue
        out += c.encode("ascii") if ord(c) < 128 else b"?"
        i += 1
    return bytes(out)


class Restore(TempDirCase):
    def test_output_independent_of_buffer_size_and_pipes(self):
        # Escape-dense inputs: whole and broken escapes, runs of prefix
        # letters, each converted through every buffer size from 1 to 130
        # and through a pipe, must all give what one call gives.
        import random
        rng = random.Random(16)
        pieces = ["IL--41", "NI--42", "IL--", "NI--", "I", "N", "L", "-", "4", "A", "f", "x",
                  "\u00e9", "IL--4", "NIL--43", "IIIIIII", "IL--4G"]
        inputs = ["".join(rng.choice(pieces) for _ in range(n)) for n in (40, 120)]
        inputs.append("I" * 70 + "IL--41" + "N" * 70 + "NI--42")
        opts = ["--restore-hex=illegal,unmappable", "--unmappable=replace"]
        for text in inputs:
            want = u16_restore_oracle(text)
            src = self.write("in", u16(text))
            self.assert_ok(opts + [src], b"", want)
            with self.subTest(text=text[:30], input="pipe"):
                self.assert_ok(opts, u16(text), want)
            for size in buffer_sizes(131):
                with self.subTest(text=text[:30], size=size):
                    self.assert_ok(opts + ["--buffer-size=%d" % size, src], b"", want)
        # One flag alone leaves the other prefix as text.
        text = "NI--41IL--42INIL--43"
        for flag, il, ni in (("illegal", True, False), ("unmappable", False, True)):
            want = u16_restore_oracle(text, il, ni)
            for size in (1, 3, 7, 64):
                with self.subTest(flag=flag, size=size):
                    self.assert_ok(["--restore-hex=" + flag, "--buffer-size=%d" % size], u16(text),
                                   want)

    def test_long_prefix_run_before_a_read_boundary(self):
        # The default buffer ends a read inside a long run of "I"s; the
        # escape after it is restored as with one large buffer.
        text = "x" * 131008 + "I" * 64 + "IL--41"
        want = b"x" * 131008 + b"I" * 64 + b"A"
        src = self.write("in", u16(text))
        for extra in ([], ["--buffer-size=4194304"]):
            with self.subTest(extra=extra):
                self.assert_ok(["--restore-hex=illegal", src] + extra, b"", want)
        self.assert_ok(["--restore-hex=illegal"], u16(text), want)


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def preexec_ignoring(*sigs):
    def f():
        for sig in sigs:
            signal.signal(sig, signal.SIG_IGN)
    return f


class PipeCase(TempDirCase):
    def start_on_pipe(self, args, preexec=None, env=None):
        p = subprocess.Popen([ICVCONV] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=preexec, env=env)
        p.stdin.write(TEXT * 100)
        p.stdin.flush()
        # Wait until the output file is open (a link into the directory).
        fd_dir = "/proc/%d/fd" % p.pid
        for _ in range(6000):
            try:
                links = [os.readlink(os.path.join(fd_dir, f)) for f in os.listdir(fd_dir)]
            except OSError:
                links = []
            if any(l.startswith(self.dir) for l in links):
                break
            select.select([], [], [], 0.01)
        return p


class Hostile(PipeCase):
    """Closed and non-blocking descriptors, names of descriptors as -o,
    memory limits and signals."""

    def shell(self, script, **kw):
        return subprocess.run(["sh", "-c", script, "sh", ICVCONV], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=60, **kw)

    def test_closed_standard_descriptors(self):
        self.write("ok.u", CLEAN)
        self.write("o1", b"old\n")
        # A closed standard input is an error, not a hang or empty input.
        p = self.shell('exec "$1" <&-')
        self.assertEqual((p.returncode, p.stdout), (2, b""))
        self.assertEqual(p.stderr.decode(), "icvconv: <stdin>: Bad file descriptor\n")
        p = self.shell('exec "$1" -o o1 <&-')
        self.assertEqual(p.returncode, 2)
        with open(self.path("o1"), "rb") as f:
            self.assertEqual(f.read(), b"old\n")
        # A closed standard error does not send messages into the output.
        p = self.shell('exec "$1" --progress -o p.out ok.u 2>&-')
        self.assertEqual(p.returncode, 0)
        with open(self.path("p.out"), "rb") as f:
            self.assertEqual(f.read(), b"A\xa4\x40?")
        # Nor does a closed standard output swallow the text silently.
        p = self.shell('exec "$1" ok.u >&-')
        self.assertEqual(p.returncode, 2)
        self.assertIn("write error on standard output", p.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.dir)), ["o1", "ok.u", "p.out"])

    def test_output_named_by_a_descriptor(self):
        self.write("ok.u", CLEAN)
        for name in ("/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"):
            with self.subTest(name=name):
                p = self.shell('{ echo header; "$1" -o %s ok.u; echo trailer; } > c.out' % name)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(self.path("c.out"), "rb") as f:
                    self.assertEqual(f.read(), b"header\nA\xa4\x40?trailer\n")
        self.write("log", b"line 1\n")
        p = self.shell('"$1" -o /dev/stdout ok.u >> log && "$1" -o /proc/self/fd/3 ok.u 3>>log')
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("log"), "rb") as f:
            self.assertEqual(f.read(), b"line 1\nA\xa4\x40?A\xa4\x40?")
        p = self.shell('exec "$1" -o /dev/stderr ok.u 2>err')
        with open(self.path("err"), "rb") as f:
            self.assertEqual((p.returncode, f.read()), (0, b"A\xa4\x40?"))
        p = self.shell('exec "$1" -o /proc/self/fd/7 ok.u')
        self.assertEqual(p.returncode, 2)
        self.assertIn("/proc/self/fd/7: Bad file descriptor", p.stderr.decode())
        # "-" is standard output.
        rc, out, err = run(["-o", "-"], CLEAN, cwd=self.dir)
        self.assertEqual((rc, out, err), (0, b"A\xa4\x40?", ""))
        self.assertFalse(os.path.exists(self.path("-")))

    def test_memory_exhaustion_is_reported(self):
        if sanitized():
            self.skipTest("the sanitizers reserve more address space than the limits allow")

        def limit(kb):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (kb << 10, kb << 10))

        self.write("k.out", b"old")
        big = self.write("big", u16("ab\u4e2d\u6587\nxyz") * 600000)
        # The limit leaves room for the default buffers, not for 4 MiB ones
        # nor for the whole input in memory.
        p = subprocess.run([ICVCONV, "-o", self.path("k.out"), big], stderr=subprocess.PIPE,
                           preexec_fn=limit(20000), timeout=60)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.write("k.out", b"old")

        # --string reads a device only up to its documented limit.
        p = subprocess.run([ICVCONV, "--string", "/dev/zero", "-o", self.path("k.out")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=limit(400000), timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertRegex(p.stderr.decode(), r"^icvconv: /dev/zero: more than 64 MiB; --string "
                                            r"reads at most that from a pipe or device\n$")
        # Streams with buffers larger than the memory allowed.
        for args in (["--string", big], ["--buffer-size=4194304", big]):
            with self.subTest(args=args):
                p = subprocess.run([ICVCONV, "-o", self.path("k.out")] + args,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limit(20000), timeout=60)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(p.stderr.decode(), "icvconv: out of memory\n")
        with open(self.path("k.out"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["big", "k.out"])

    def test_nothing_left_behind_whatever_ends_the_process(self):
        target = self.write("out", b"old")
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE,
                    signal.SIGABRT, signal.SIGTERM, signal.SIGKILL):
            for name in ("out", "new"):
                with self.subTest(sig=sig, name=name):
                    p = self.start_on_pipe(["-o", self.path(name)])
                    p.send_signal(sig)
                    p.communicate(timeout=60)
                    self.assertEqual(p.returncode, -sig)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["out"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")

        # A file size limit: the default action of SIGXFSZ ends the process.
        def fsize():
            resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))
        src = self.write("in", TEXT * 3000)
        p = subprocess.run([ICVCONV, "-o", target, src], stderr=subprocess.PIPE, preexec_fn=fsize)
        self.assertEqual(p.returncode, -signal.SIGXFSZ)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "out"])

    def test_ignored_signals_stay_ignored(self):
        # As under nohup or in a non-interactive shell's background job.
        target = self.path("out")
        p = self.start_on_pipe(["-o", target], preexec_ignoring(signal.SIGHUP, signal.SIGINT))
        p.send_signal(signal.SIGHUP)
        p.send_signal(signal.SIGINT)
        p.stdin.write(u16("end"))
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, err), (0, b""))
        with open(target, "rb") as f:
            self.assertTrue(f.read().endswith(b"end"))

    def test_non_blocking_descriptors_are_waited_for(self):
        import fcntl
        import threading
        data = TEXT * 2000
        want = run([], data)[1]
        self.assertGreater(len(want), 65536)
        r, w = os.pipe()
        fl = fcntl.fcntl(w, fcntl.F_GETFL)
        fcntl.fcntl(w, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        src = self.write("in", data)
        p = subprocess.Popen([ICVCONV, src], stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        got = bytearray()
        while True:
            select.select([r], [], [], 0.001)  # a slow reader
            chunk = os.read(r, 4096)
            if not chunk:
                break
            got += chunk
        os.close(r)
        self.assertEqual((p.wait(timeout=60), p.stderr.read()), (0, b""))
        p.stderr.close()
        self.assertEqual(bytes(got), want)
        # --string on a non-blocking standard input that has nothing yet.
        r, w = os.pipe()
        fcntl.fcntl(r, fcntl.F_SETFL, fcntl.fcntl(r, fcntl.F_GETFL) | os.O_NONBLOCK)
        p = subprocess.Popen([ICVCONV, "--string"], stdin=r, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        os.close(r)
        writer = threading.Timer(0.2, lambda: (os.write(w, CLEAN), os.close(w)))
        writer.start()
        out, err = p.communicate(timeout=60)
        writer.join()
        self.assertEqual((p.returncode, out, err), (0, b"A\xa4\x40?", b""))



class Fallback(PipeCase):
    """The named temporary file, where a file system has no unnamed ones: it
    is removed on every signal that can be caught, and ignored signals stay
    ignored there too."""

    def setUp(self):
        super().setUp()
        if NO_TMPFILE is None or sanitized():
            self.skipTest("no library to preload (or a sanitizer that must come first)")
        self.env = dict(os.environ, LD_PRELOAD=NO_TMPFILE)

    def test_replaced_through_a_named_file(self):
        target = self.write("out", b"old")
        src = self.write("in", CLEAN)
        p = subprocess.run([ICVCONV, "-o", target, src], stderr=subprocess.PIPE, env=self.env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"A\xa4\x40?")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "out"])

    def test_removed_on_signals(self):
        self.write("out", b"old")
        # Those of faults too (sent here), and the real-time ones; no core
        # dump is left either.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                    signal.SIGALRM, signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS, signal.SIGILL,
                    signal.SIGFPE, signal.SIGTRAP, signal.SIGSYS, signal.SIGPWR,
                    getattr(signal, "SIGSTKFLT", 16), signal.SIGRTMIN, signal.SIGRTMIN + 3,
                    signal.SIGRTMAX):
            with self.subTest(sig=sig):
                p = self.start_on_pipe(["-o", self.path("out")], env=self.env, preexec=no_core)
                # The named file is what is written while converting; the
                # descriptor the wait sees may come just before its name.
                named = []
                for _ in range(6000):
                    named = [f for f in os.listdir(self.dir) if f.startswith(".icvconv-")]
                    if named:
                        break
                    select.select([], [], [], 0.01)
                self.assertEqual(len(named), 1)
                p.send_signal(sig)
                p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(os.listdir(self.dir), ["out"])

    def test_ignored_signals_stay_ignored(self):
        target = self.path("out")
        p = self.start_on_pipe(["-o", target], preexec_ignoring(signal.SIGHUP, signal.SIGINT),
                               env=self.env)
        p.send_signal(signal.SIGHUP)
        p.send_signal(signal.SIGINT)
        p.stdin.write(u16("end"))
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, err), (0, b""))
        with open(target, "rb") as f:
            self.assertTrue(f.read().endswith(b"end"))
        self.assertEqual(os.listdir(self.dir), ["out"])


class Faults(TempDirCase):
    """One call made to fail at one moment (faults.c): the failure is
    reported, no count is silently short, and an existing output file keeps
    its old text or gets the whole new one."""

    def setUp(self):
        super().setUp()
        if FAULTS is None or sanitized():
            self.skipTest("no library to preload (or a sanitizer that must come first)")

    def run_with(self, fault, args, stdin=b""):
        env = dict(os.environ, LD_PRELOAD=FAULTS, ICVCONV_TEST_FAULT=fault)
        p = subprocess.run([ICVCONV] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=60)
        return p.returncode, p.stdout, p.stderr.decode()

    def linked_target(self, data):
        t = self.write("t", data)
        os.link(t, self.path("t2"))
        return t

    def content(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_counting_without_the_second_handle_fails(self):
        # The handle that counts problem characters does not open: the run
        # stops before converting rather than count nothing.
        utf8 = "caf\u00e9".encode()
        for args, data in ((["--check", "-f", "UTF-8"], utf8), (["--stats", "-f", "UTF-8"], utf8),
                           (["--stats", "--string", "-f", "UTF-8"], utf8), (["--check"], CLEAN),
                           (["--stats", "-f", "BIG5", "-t", "UTF-8"], b"A\xa4\x40")):
            with self.subTest(args=args):
                rc, out, err = self.run_with("second-open", args, data)
                self.assertEqual((rc, out), (2, b""))
                self.assertRegex(err, r"^icvconv: cannot count problem characters: a second conversion "
                                      r"from \S+ to \S+ does not open: .+\n$")
        # Nothing else needs it.
        self.assertEqual(self.run_with("second-open", ["-f", "UTF-8"], utf8), (0, b"caf?", ""))

    def test_no_name_left_when_memory_runs_out_after_linking(self):
        t = self.write("t", b"old")
        src = self.write("src", CLEAN)
        self.assertEqual(self.run_with("alloc-after-link", ["-o", t, src]), (0, b"", ""))
        self.assertEqual(self.content("t"), b"A\xa4\x40?")
        self.assertEqual(sorted(os.listdir(self.dir)), ["src", "t"])

    def test_signal_during_an_in_place_copy_takes_effect_after_it(self):
        t = self.linked_target(b"original\n" * 1000)
        big = self.write("big", TEXT * 3000)
        want = run([big])[1]
        rc, out, err = self.run_with("signal-in-copy", ["-o", t, big])
        self.assertEqual(rc, -signal.SIGTERM)
        self.assertEqual(self.content("t2"), want)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big", "t", "t2"])

    def test_refused_where_no_space_can_be_reserved(self):
        # Rewritten in place, a file could not keep its old text through a
        # full disk: refused before anything is converted.
        t = self.linked_target(b"old")
        rc, out, err = self.run_with("no-fallocate", ["-o", t], CLEAN)
        self.assertEqual(rc, 2)
        self.assertRegex(err, r"^icvconv: %s: not replaced: it has several links, .*cannot reserve the space "
                              r"for that beforehand \(Operation not supported\)" % re.escape(t))
        self.assertEqual(self.content("t"), b"old")
        # A file renamed into place needs no reserved space.
        one = self.write("one", b"old")
        self.assertEqual(self.run_with("no-fallocate", ["-o", one], CLEAN), (0, b"", ""))
        self.assertEqual(self.content("one"), b"A\xa4\x40?")

    def test_attributes_that_cannot_be_given_keep_the_file(self):
        t = self.write("t", b"old")
        try:
            os.setxattr(t, "user.tag", b"x")
        except OSError as e:
            self.skipTest("no user attributes here: %s" % e)
        ino = os.stat(t).st_ino
        self.assertEqual(self.run_with("no-xattr", ["-o", t], CLEAN), (0, b"", ""))
        self.assertEqual(self.content("t"), b"A\xa4\x40?")
        self.assertEqual((os.stat(t).st_ino, os.getxattr(t, "user.tag")), (ino, b"x"))
        self.assertEqual(os.listdir(self.dir), ["t"])


NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


class Replace(TempDirCase):
    """-o replaces a file as a whole, yet no one gains or loses access to it,
    and what a shell's > refuses is refused."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        self.src = self.write("src", CLEAN)
        os.chmod(self.src, 0o644)

    def convert_to(self, target, as_user=None):
        p = subprocess.run([ICVCONV, "-o", target, self.src], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=as_user, timeout=60)
        return p.returncode, p.stderr.decode()

    def content(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_mode_kept_without_setuid_and_setgid(self):
        for mode, want in ((0o640, 0o640), (0o4755, 0o755), (0o2750, 0o750), (0o6777, 0o777)):
            with self.subTest(mode=oct(mode)):
                t = self.write("t", b"old")
                os.chmod(t, mode)
                self.assertEqual(self.convert_to(t), (0, ""))
                self.assertEqual(stat.S_IMODE(os.stat(t).st_mode), want)
                self.assertEqual(self.content("t"), b"A\xa4\x40?")

    def test_links_followed_and_kept(self):
        # A hard link stays one file; a symbolic link, dangling or not, is
        # followed as > follows it.
        t = self.write("t", b"old")
        os.chmod(t, 0o4751)
        os.link(t, self.path("t2"))
        ino = os.stat(t).st_ino
        self.assertEqual(self.convert_to(t), (0, ""))
        self.assertEqual(os.stat(t).st_ino, ino)
        self.assertEqual(stat.S_IMODE(os.stat(t).st_mode), 0o751)
        self.assertEqual(self.content("t2"), b"A\xa4\x40?")
        os.symlink("made", self.path("dangling"))
        self.assertEqual(self.convert_to(self.path("dangling")), (0, ""))
        self.assertTrue(os.path.islink(self.path("dangling")))
        self.assertEqual(self.content("made"), b"A\xa4\x40?")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dangling", "made", "src", "t", "t2"])

    def test_refused_where_the_shell_refuses(self):
        t = self.write("ro", b"old")
        os.chmod(t, 0o444)
        if os.geteuid() == 0:
            os.chown(t, NOBODY + 1, NOBODY + 1)
        user = as_nobody if os.geteuid() == 0 else None
        rc, err = self.convert_to(t, user)
        self.assertEqual((rc, err), (2, "icvconv: %s: Permission denied\n" % t))
        self.assertEqual(self.content("ro"), b"old")
        # Refused before anything is converted: the input is never read.
        p = subprocess.Popen([ICVCONV, "-o", t], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=user)
        try:
            self.assertEqual(p.wait(timeout=60), 2)
        finally:
            p.kill()
            p.communicate()
        # A name too long for the directory, before converting too.
        long_name = self.path("x" * 300)
        p = subprocess.Popen([ICVCONV, "-o", long_name], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(p.wait(timeout=60), 2)
        finally:
            p.kill()
            _, err = p.communicate()
        self.assertIn("File name too long", err.decode())

    def test_owner_and_group_kept(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to own files of other users")
        # Root replacing another user's file gives it back to that user.
        t = self.write("theirs", b"old")
        os.chmod(t, 0o600)
        os.chown(t, NOBODY, NOBODY)
        self.assertEqual(self.convert_to(t), (0, ""))
        sb = os.stat(t)
        self.assertEqual((sb.st_uid, sb.st_gid, stat.S_IMODE(sb.st_mode)), (NOBODY, NOBODY, 0o600))
        self.assertEqual(self.content("theirs"), b"A\xa4\x40?")
        # A user who may write another's file but not give it away writes
        # into it: owner, group and mode stay.
        t = self.write("shared", b"old")
        os.chmod(t, 0o666)
        self.assertEqual(self.convert_to(t, as_nobody), (0, ""))
        sb = os.stat(t)
        self.assertEqual((sb.st_uid, sb.st_gid, stat.S_IMODE(sb.st_mode)), (0, 0, 0o666))
        self.assertEqual(self.content("shared"), b"A\xa4\x40?")

    def test_synced_before_it_replaces(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        if sanitized():
            self.skipTest("the leak checker does not run under ptrace")
        t = self.write("t", b"old")
        log = self.path("trace")
        p = subprocess.run(["strace", "-f", "-o", log, "-e", "trace=fsync,fdatasync,rename,"
                            "renameat,renameat2", ICVCONV, "-o", t, self.src],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(log) as f:
            calls = [m.group(1) for m in re.finditer(r"\b(fsync|fdatasync|rename\w*)\(", f.read())]
        self.assertIn("fsync", calls)
        self.assertTrue(any(c.startswith("rename") for c in calls), calls)
        first_rename = next(i for i, c in enumerate(calls) if c.startswith("rename"))
        self.assertIn("fsync", calls[:first_rename])
        self.assertEqual(self.content("t"), b"A\xa4\x40?")

    def test_writable_file_in_a_read_only_directory(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to prepare a directory that the user cannot write")
        ro = self.path("ro")
        os.mkdir(ro)
        t = os.path.join(ro, "t")
        with open(t, "wb") as f:
            f.write(b"old")
        os.chown(t, NOBODY, NOBODY)
        os.chmod(ro, 0o555)
        self.assertEqual(self.convert_to(t, as_nobody), (0, ""))
        with open(t, "rb") as f:
            self.assertEqual(f.read(), b"A\xa4\x40?")
        self.assertEqual(os.listdir(ro), ["t"])
        # A new file there is refused, as > refuses it.
        rc, err = self.convert_to(os.path.join(ro, "new"), as_nobody)
        self.assertEqual((rc, err), (2, "icvconv: %s: Permission denied\n" % os.path.join(ro, "new")))


    def mount_small_fs(self, name, size="1m"):
        """A tmpfs of its own at name, unmounted at the end; skips where
        mounting is not permitted."""
        d = self.path(name)
        os.mkdir(d)
        if not shutil.which("mount"):
            self.skipTest("no mount program")
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", d],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + p.stdout.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", d])
        return d

    def test_written_in_place_only_into_reserved_space(self):
        # A file with two links, in a directory its user may not add to, on
        # a file system with too little room for the new text: the old text
        # stays whole.  Given the room, the same file is rewritten.
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a file system and act as another user")
        fs = self.mount_small_fs("fs")
        t, t2 = os.path.join(fs, "t"), os.path.join(fs, "t2")
        old = b"original\n" * 20000
        with open(t, "wb") as f:
            f.write(old)
        os.link(t, t2)
        os.chown(t, NOBODY, NOBODY)
        filler = os.path.join(fs, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        os.truncate(filler, max(os.path.getsize(filler) - 65536, 0))
        big = self.write("big", TEXT * 3000)
        os.chmod(big, 0o644)
        want = run([big])[1]
        self.assertGreater(len(want), len(old) + 65536)

        def convert():
            p = subprocess.run([ICVCONV, "-o", t, big], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=as_nobody, env=dict(os.environ, TMPDIR=self.dir), timeout=60)
            return p.returncode, p.stderr.decode()

        self.assertEqual(convert(), (2, "icvconv: write error on %s: No space left on device\n" % t))
        for name in (t, t2):
            with open(name, "rb") as f:
                self.assertEqual(f.read(), old, name)
        os.unlink(filler)
        self.assertEqual(convert(), (0, ""))
        with open(t2, "rb") as f:
            self.assertEqual(f.read(), want)
        self.assertEqual(os.stat(t).st_nlink, 2)
        self.assertEqual(sorted(os.listdir(fs)), ["t", "t2"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["big", "fs", "src"])

    def test_access_list_and_attributes_kept(self):
        # Another user's write access granted by an access list, a user
        # attribute, and no access list gained from the directory's default.
        t = self.write("t", b"old")
        os.chmod(t, 0o644)
        os.mkdir(self.path("d"))
        plain = self.write("d/plain", b"old")  # made before the default: no list
        os.chmod(plain, 0o644)
        try:
            os.setxattr(t, "user.tag", b"x")
            os.setxattr(t, ACL_ACCESS, acl_xattr(user_rw=NOBODY))
            os.setxattr(self.path("d"), ACL_DEFAULT, acl_xattr(user_rw=NOBODY))
        except OSError as e:
            self.skipTest("no access lists or user attributes here: %s" % e)
        for name in ("t", "d/plain"):
            with self.subTest(name=name):
                f = self.path(name)
                before = attributes(f)
                mode = stat.S_IMODE(os.stat(f).st_mode)
                self.assertEqual(self.convert_to(f), (0, ""))
                self.assertEqual(self.content(name), b"A\xa4\x40?")
                self.assertEqual(attributes(f), before)
                self.assertEqual(stat.S_IMODE(os.stat(f).st_mode), mode)
        if os.geteuid() == 0:
            # nobody may still write t, and still may not write plain.
            code = 'for f; do if [ -w "$f" ]; then echo yes; else echo no; fi; done'
            p = subprocess.run(["sh", "-c", code, "sh", t, plain], stdout=subprocess.PIPE,
                               preexec_fn=as_nobody)
            self.assertEqual(p.stdout, b"yes\nno\n")

    def test_attributes_that_cannot_be_given_are_kept_in_place(self):
        # An attribute of the security namespace, which only root may set:
        # the user who owns the file cannot give it to a new one, so the
        # file is rewritten in place and keeps it.
        if os.geteuid() != 0:
            self.skipTest("needs root to set a security attribute")
        t = self.write("t", b"old")
        os.chown(t, NOBODY, NOBODY)
        try:
            os.setxattr(t, "security.icvconv-test", b"1")
        except OSError as e:
            self.skipTest("no security attributes here: %s" % e)
        ino = os.stat(t).st_ino
        self.assertEqual(self.convert_to(t, as_nobody), (0, ""))
        self.assertEqual(self.content("t"), b"A\xa4\x40?")
        self.assertEqual(os.stat(t).st_ino, ino)
        self.assertEqual(os.getxattr(t, "security.icvconv-test"), b"1")
        self.assertEqual(sorted(os.listdir(self.dir)), ["src", "t"])


ACL_ACCESS = "system.posix_acl_access"
ACL_DEFAULT = "system.posix_acl_default"


def acl_xattr(user_rw):
    """An access list as the kernel stores it: rw- for the owner, the user
    user_rw and the mask, r-- for the group and others."""
    import struct
    undefined = 0xFFFFFFFF
    entries = [(0x01, 6, undefined), (0x02, 6, user_rw), (0x04, 4, undefined), (0x10, 6, undefined),
               (0x20, 4, undefined)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


def attributes(path):
    """Every extended attribute of path (access lists included)."""
    return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}



class Messages(TempDirCase):
    def test_names_printed_without_control_bytes(self):
        name = self.path("a\x1b[31mb")
        rc, out, err = run([name])
        self.assertEqual(rc, 2)
        self.assertEqual(err, "icvconv: %s: No such file or directory\n"
                         % self.path("a\\x1B[31mb"))
        f = self.write("bad\x07\u00e9", ILLEGAL)
        rc, out, err = run([f])
        self.assertEqual(rc, 1)
        self.assertIn("bad\\x07\\xC3\\xA9:1:2: illegal input", err)
        rc, out, err = run(["-t", "EUC\u00e9"], CLEAN)
        self.assertEqual(rc, 2)
        self.assertNotRegex(err, "[^\\x20-\\x7e\\n]")

    def test_unknown_codeset_named_once_with_a_hint(self):
        rc, out, err = run(["-t", "EUC-KR"], CLEAN)
        self.assertEqual(rc, 2)
        self.assertEqual(err.count("EUC-KR"), 1, err)
        self.assertNotIn("/../", err)
        self.assertTrue(err.endswith(" (try 'icvconv --list')\n"), err)
        moddir = re.search(r" in (/\S+) \(try", err).group(1)
        self.assertTrue(os.path.exists(os.path.join(moddir, "UCS-2LE@BIG5.so")))

    def test_transliteration_library_missing(self):
        if TRANSLIT_PATH is None or os.path.exists(TRANSLIT_PATH):
            self.skipTest("the transliteration library is installed")
        a = self.write("a", u16("caf\u00e9"))
        rc, out, err = run(["-t", "BIG5//TRANSLIT", a, a])
        self.assertEqual((rc, out), (0, b"caf?caf?"))
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertIn(TRANSLIT_PATH, lines[0])
        self.assertIn("install", lines[0])
        self.assertEqual(run(["--unmappable=translit"], u16("x"))[2], err)
        self.assertEqual(run([], u16("x"))[2], "")
        # Where characters are dropped or escaped, no transliteration is
        # asked for, so nothing is missed.
        for args, out in ((["-t", "BIG5//TRANSLIT//IGNORE"], b"caf"), (["-t", "BIG5//IGNORE//TRANSLIT"], b"caf"),
                          (["--unmappable=discard", "-t", "BIG5//TRANSLIT"], b"caf"),
                          (["--unmappable=hex", "-t", "BIG5//TRANSLIT"], b"cafNI--E9NI--00")):
            with self.subTest(args=args):
                self.assertEqual(run(args + [a]), (0, out, ""))

    def test_help_version_list_to_a_full_device(self):
        for args in (["--help"], ["--version"], ["--list"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                p = subprocess.run([ICVCONV] + args, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stderr.decode(), "icvconv: write error on standard output: "
                                                    "No space left on device\n")

    def test_list_shows_only_what_opens(self):
        mods = self.path("mods")
        os.mkdir(mods)
        real = os.path.join(os.path.dirname(ICVCONV), "..", "lib", "iconv", "UCS-2LE@BIG5.so")
        with open(real, "rb") as f:
            module = f.read()
        # The same module built for another machine, and a shared object
        # without the entry points.
        foreign = bytearray(module)
        foreign[18:20] = (62 if int.from_bytes(module[18:20], "little") == 183 else 183).to_bytes(2, "little")
        with open(os.path.join(FAKE_DIR, "FAKE@BROKEN.so"), "rb") as f:
            broken = f.read()
        for name, data in (("UCS-2LE@BIG5.so", module), ("ucs-2le@BIG5.so", module),
                           ("UCS2LE@BIG5.so", module), ("JUNK@BIG5.so", b"not a module\n"),
                           ("UTF-8@BIG5.so", bytes(foreign)), ("BIG5@UTF-8.so", broken)):
            with open(os.path.join(mods, name), "wb") as f:
                f.write(data)
        rc, out, err = run(["--list", "--module-dir", mods])
        self.assertEqual((rc, out, err), (0, b"UCS-2LE -> BIG5\n", ""))

    def test_locations_on_standard_input_opened_at_an_offset(self):
        data = u16("skip\n") + u16("ab\ncd") + b"\x00\xd8"
        f = self.write("in", data)
        for size in ([], ["--buffer-size=2"]):
            with self.subTest(size=size), open(f, "rb") as stdin:
                stdin.seek(10)
                p = subprocess.run([ICVCONV] + size, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stdout), (1, b"ab\ncd"))
                self.assertEqual(p.stderr.decode(),
                                 "icvconv: <stdin>:2:3: illegal input at byte 10 (00 D8)\n")

    def test_stats_after_an_error_count_what_was_converted(self):
        data = u16("a" * 1000) + b"\x00\xd8" + u16("b" * 100000)
        f = self.write("in", data)
        for args in ([f], ["--buffer-size=300", f], ["--string", f], []):
            with self.subTest(args=args):
                rc, out, err = run(["--stats"] + args, data if not args else b"")
                self.assertEqual((rc, out), (1, b"a" * 1000))
                self.assertTrue(err.endswith("icvconv: 2000 bytes read, 1000 bytes written, "
                                             "unmappable characters: 0\n"), err)



def module_dir_has(*names):
    d = os.path.join(os.path.dirname(ICVCONV), "..", "lib", "iconv")
    return all(os.path.exists(os.path.join(d, n)) for n in names)


CHECK_LINE = re.compile(r"^icvconv: <stdin>:(\d+):(\d+): (illegal input|unmappable character|"
                        r"incomplete character) at byte (\d+) \(([0-9A-F ]+)\)$")


def check_entries(err):
    """(line, column, what, offset, bytes) of each problem --check reported."""
    entries = []
    for text in err.splitlines():
        m = CHECK_LINE.match(text)
        if m:
            entries.append((int(m.group(1)), int(m.group(2)), m.group(3), int(m.group(4)),
                            bytes.fromhex(m.group(5))))
    return entries


class Codesets(TempDirCase):
    """Locations, --check and --stats count characters of UTF-8, Big5 and
    CP950 sources as the modules read them."""

    def setUp(self):
        super().setUp()
        if not module_dir_has("UTF-8@BIG5.so", "BIG5@UTF-8.so", "BIG5@UCS-2LE.so", "CP950@UTF-8.so",
                              "UTF-8@CP950.so"):
            self.skipTest("the UTF-8, Big5 and CP950 source modules are not built")

    def located(self, args, data, out, msg):
        f = self.write("in", data)
        for extra, stdin, name in (([], data, "<stdin>"), (["--buffer-size=1"], data, "<stdin>"),
                                   (["--buffer-size=3"], data, "<stdin>"),
                                   (["--buffer-size=2", f], b"", f), ([f], b"", f)):
            with self.subTest(args=args, extra=extra):
                rc, got, err = run(args + extra, stdin)
                self.assertEqual((rc, got), (1, out))
                self.assertEqual(err, "icvconv: %s:%s\n" % (name, msg))

    def test_error_locations_in_characters(self):
        self.located(["-f", "UTF-8"], b"ab\n\xe4\xb8\xadc\xff", b"ab\n\xa4\xa4c",
                     "2:3: illegal input at byte 7 (FF)")
        self.located(["-f", "UTF-8"], b"\xf0\x9f\x98\x80\xc3\xa9\n\xe4\xb8\xad\xe4\xb8",
                     b"??\n\xa4\xa4", "2:2: incomplete character at byte 10 (E4 B8)")
        self.located(["-f", "UTF-8"], b"x\xed\xa0\x80", b"x", "1:2: illegal input at byte 1 (ED)")
        self.located(["-f", "BIG5", "-t", "UTF-8"], b"\xa4\x40a\n\xa4\x40\x80",
                     "\u4e00a\n\u4e00".encode(), "2:2: illegal input at byte 6 (80)")
        # A lead is illegal alone before an ASCII byte it makes no character
        # with: a line feed, or a letter where the table has no code.
        self.located(["-f", "BIG5", "-t", "UCS-2LE"], b"I\xa4IL\xa4\n\xff", u16("I\u513fL"),
                     "1:4: illegal input at byte 4 (A4)")
        self.located(["-f", "BIG5", "-t", "UTF-8"], b"ok\n\xa4\x40\xc8I", "ok\n\u4e00".encode(),
                     "2:2: illegal input at byte 5 (C8)")
        self.located(["-f", "CP950", "-t", "UTF-8"], b"\x80\xff\n\x81\x40\x81\"",
                     "\u0080\uf8f8\n\ueeb8".encode(), "2:2: illegal input at byte 5 (81)")
        self.located(["-f", "ms950", "-t", "UCS-2LE"], b"\xa3\xe1\xfe", u16("\u20ac"),
                     "1:2: incomplete character at byte 2 (FE)")
        # In UTF-16LE a surrogate pair is one column, a surrogate not paired
        # an illegal unit, and a pair cut off by the end incomplete.
        self.located(["-f", "UTF-16LE"], u16("a\U0001f600\nb") + b"\x00\xdc", b"a?\nb",
                     "2:2: illegal input at byte 10 (00 DC)")
        self.located(["-f", "utf16le"], u16("x\n\U00020000") + b"\x3d\xd8\x00", b"x\n?",
                     "2:2: incomplete character at byte 8 (3D D8 00)")
        self.located(["-f", "BIG5", "-t", "UTF-16LE"], b"\xa4\x40\n\xa4\x40\x80", u16("\u4e00\n\u4e00"),
                     "2:2: illegal input at byte 5 (80)")
        # In UCS-4 a column is a unit of 4 bytes.
        self.located(["-f", "ucs4"], u32("a\U0001f600\nb") + b"\x00\xd8\x00\x00",
                     b"a?\nb", "2:2: illegal input at byte 16 (00 D8 00 00)")
        # Big5-HKSCS: a code beyond the BMP and one of two characters are a
        # column each; a lead below the first code's is illegal alone before
        # ASCII.  The web's big5 reads no byte 80.
        self.located(["-f", "BIG5-HKSCS", "-t", "UTF-8"], b"\xc8\xa4\x88\x62\n\x88\x66\xff",
                     "\U00027607\u00ca\u0304\n\u00ca".encode(), "2:2: illegal input at byte 7 (FF)")
        self.located(["-f", "big5hkscs", "-t", "UCS-2LE"], b"\xc8\xa4\n\x86A", u16("?\n"),
                     "2:1: illegal input at byte 3 (86)")
        self.located(["-f", "BIG5-WEB", "-t", "UTF-8"], b"\xa3\xe1\x80", "\u20ac".encode(),
                     "1:2: illegal input at byte 2 (80)")

    def test_noncharacters_illegal_only_from_ucs2le(self):
        # U+FFFE and U+FFFF are illegal code units of UCS-2LE, but
        # well-formed UTF-8 characters that Big5 lacks.
        cases = [
            ([], b"\xfe\xff", 1, b"", "icvconv: <stdin>:1:1: illegal input at byte 0 (FE FF)\n"),
            ([], b"\xff\xff", 1, b"", "icvconv: <stdin>:1:1: illegal input at byte 0 (FF FF)\n"),
            (["-f", "UTF-8"], "\ufffe\uffff".encode(), 0, b"??", ""),
            (["-f", "UTF-8", "--unmappable=hex"], "\ufffe".encode(), 0, b"NI--EFNI--BFNI--BE", ""),
        ]
        for args, data, rc, out, err in cases:
            with self.subTest(args=args, data=data):
                self.assertEqual(run(args, data), (rc, out, err))

    def test_check_reports_each_problem_where_the_module_finds_it(self):
        f = self.write("in", b"")
        cases = [
            (["-f", "UTF-8"], "\u00e9\U0001f600x\u0100".encode(),
             ["1:1: unmappable character at byte 0 (C3 A9)",
              "1:2: unmappable character at byte 2 (F0 9F 98 80)",
              "1:4: unmappable character at byte 7 (C4 80)"], "0 illegal, 3 unmappable"),
            # Each E4 B8 is one illegal sequence: the byte after it decides.
            (["-f", "UTF-8"], b"ab\xe4\xb8\xe4\xb8\xe4\xb8X\xff",
             ["1:3: illegal input at byte 2 (E4 B8)", "1:4: illegal input at byte 4 (E4 B8)",
              "1:5: illegal input at byte 6 (E4 B8)", "1:7: illegal input at byte 9 (FF)"],
             "4 illegal, 0 unmappable"),
            # 81 starts no Big5 character, so A4 A4 after it is one.
            (["-f", "BIG5", "-t", "UTF-8"], b"\x81\xa4\xa4\n",
             ["1:1: illegal input at byte 0 (81)"], "1 illegal, 0 unmappable"),
            (["-f", "BIG5", "-t", "UTF-8"], b'A\xa4"x\xa4\nB',
             ["1:2: illegal input at byte 1 (A4)", "1:5: illegal input at byte 4 (A4)"],
             "2 illegal, 0 unmappable"),
            (["-f", "CP950", "-t", "UTF-8"], b'\x81"\xa3\xe1\x80\xff\n\xfe<\xa3\xfe',
             ["1:1: illegal input at byte 0 (81)", "2:1: illegal input at byte 7 (FE)",
              "2:3: illegal input at byte 9 (A3 FE)"], "3 illegal, 0 unmappable"),
            (["-f", "UTF-8", "-t", "windows-950"], "\u00e9\u20ac\u0080\U0001f600".encode(),
             ["1:1: unmappable character at byte 0 (C3 A9)",
              "1:4: unmappable character at byte 7 (F0 9F 98 80)"], "0 illegal, 2 unmappable"),
            # Into Big5-HKSCS a sequence of two characters is one code.
            (["-f", "UTF-8", "-t", "BIG5-HKSCS"], "\u00ca\u0304\u00ea\U0001f600\u20ac".encode(),
             ["1:4: unmappable character at byte 6 (F0 9F 98 80)",
              "1:5: unmappable character at byte 10 (E2 82 AC)"], "0 illegal, 2 unmappable"),
            (["-f", "UTF-16LE"], u16("\u00e9\U0001f600x") + b"\x00\xd8" + u16("y\ufffe"),
             ["1:1: unmappable character at byte 0 (E9 00)",
              "1:2: unmappable character at byte 2 (3D D8 00 DE)", "1:4: illegal input at byte 8 (00 D8)",
              "1:6: unmappable character at byte 12 (FE FF)"], "1 illegal, 3 unmappable"),
        ]
        for args, data, problems, summary in cases:
            with open(f, "wb") as out:
                out.write(data)
            want = "".join("icvconv: <stdin>:%s\n" % p for p in problems) + \
                "icvconv: %d problem characters (%s)\n" % (len(problems), summary)
            # Streamed from a pipe (counted on the way) through every buffer
            # size, and read back from a file.
            for size in [None] + buffer_sizes(71):
                extra = [] if size is None else ["--buffer-size=%d" % size]
                with self.subTest(args=args, data=data, size=size):
                    self.assertEqual(run(["--check"] + args + extra, data), (1, b"", want))
                    if size is None or size < 4:
                        got = run(["--check"] + args + extra + [f])
                        self.assertEqual(got, (1, b"", want.replace("<stdin>", f)))

    def test_stats_count_characters(self):
        cases = [
            # args, input, bytes written, unmappable characters
            (["-f", "UTF-8"], "\u00e9\U0001f600x\u0100".encode(), 4, 3),
            (["-f", "CP950", "-t", "UTF-8"], b"A\xa3\xe1\x80\xff", 9, 0),
            (["-f", "UTF-8", "-t", "CP950"], "\u00e9\u20acx\U0001f600".encode(), 5, 2),
            (["-f", "BIG5", "-t", "UTF-8", "--illegal=replace"], b'A\xa4"\xa4\x40', 6, 0),
            (["-f", "UTF-16LE"], u16("\u00e9\U0001f600x\u0100"), 4, 3),
            (["-f", "UTF-16LE", "-t", "CP950"], u16("\u20ac\U0001f600\u00e9"), 4, 2),
            (["-f", "UCS-4"], u32("\u00e9\U0001f600x\u0100"), 4, 3),
            (["-f", "BIG5-HKSCS", "-t", "UTF-8"], b"\xc8\xa4\x88\x62", 8, 0),
            (["-f", "UTF-8", "-t", "BIG5-WEB"], "\u00ca\u0304\U00027607".encode(), 4, 2),
            (["-f", "UTF-8", "-t", "BIG5-HKSCS"], "\u00ca\u0304\u00ca".encode(), 4, 0),
        ]
        for args, data, written, unmappable in cases:
            for extra in ([], ["--buffer-size=2"], ["--unmappable=hex"], ["--string"]):
                with self.subTest(args=args, extra=extra):
                    rc, out, err = run(["--stats"] + args + extra, data)
                    self.assertEqual(rc, 0)
                    # Escapes make the output longer; the count stays.
                    w = str(written) if extra != ["--unmappable=hex"] else r"\d+"
                    self.assertRegex(err, r"^icvconv: %d bytes read, %s bytes written, "
                                          r"unmappable characters: %d\n$" % (len(data), w, unmappable))

    def test_stats_before_an_error_count_characters_in_every_mode(self):
        cases = [
            # args, input, bytes read before the error, unmappable characters there
            (["-f", "UTF-8"], "\u00e9x\U0001f600".encode() + b"\xff" + "\u00e9".encode(), 7, 2),
            (["-f", "BIG5", "-t", "UCS-2LE"], b"\xa4\x40\x80\xa4\x40", 2, 0),
            (["-f", "UTF-8", "-t", "CP950"], "\u20ac\u00e9".encode() + b"\xe4\xb8", 5, 1),
            ([], u16("\u00e9A\u00e9") + b"\x00\xd8", 6, 2),
            (["-f", "UTF-16LE"], u16("\u00e9x\U0001f600") + b"\x00\xdc" + u16("\u00e9"), 8, 2),
        ]
        for args, data, read, unmappable in cases:
            for extra in ([], ["--buffer-size=1"], ["--string"]):
                with self.subTest(args=args, extra=extra):
                    rc, out, err = run(["--stats"] + args + extra, data)
                    self.assertEqual(rc, 1)
                    self.assertRegex(err, r"\nicvconv: %d bytes read, \d+ bytes written, "
                                          r"unmappable characters: %d\n$" % (read, unmappable))

    def test_restore_cuts_in_utf8_and_big5(self):
        text = "\u4e00IL--41\u00e9NIIL--42IIIL--4G\u4e00NI--43"
        want = None
        for size in buffer_sizes(40):
            with self.subTest(size=size):
                rc, out, err = run(["-f", "UTF-8", "--restore-hex=illegal,unmappable",
                                    "--buffer-size=%d" % size], text.encode())
                self.assertEqual((rc, err), (0, ""))
                want = want or out
                self.assertEqual(out, want)
        self.assertEqual(want, b"\xa4\x40A?NIB" + b"II" + b"IL--4G\xa4\x40C")
        # UTF-16LE, with pairs that a read may cut between their halves.
        for size in buffer_sizes(60):
            with self.subTest(utf16le=size):
                self.assert_ok(["-f", "UTF-16LE", "--restore-hex=illegal,unmappable", "--buffer-size=%d" % size],
                               u16(text + "\U0001f600IL--44\U0001f600"), want + b"?D?")
        cases = [
            ("BIG5", b"\xa4IL--41\xa4\x40IIL--42", "\u513fL--41\u4e00IB"),
            # C8 49 is no Big5 character: the lead is illegal alone and "I"
            # begins an escape, wherever a read ends.
            ("BIG5", b"\xc8IIL--41\xa4\x40", "?IA\u4e00"),
            # In CP950 C8 49 is a character, and 80 one of its own.
            ("CP950", b"\xc8IIL--41\x80IIL--42", "\uf7b5A\u0080IB"),
        ]
        for codeset, data, out in cases:
            for size in buffer_sizes(20):
                with self.subTest(codeset=codeset, data=data, size=size):
                    self.assert_ok(["-f", codeset, "-t", "UTF-8", "--restore-hex=illegal",
                                    "--illegal=replace", "--buffer-size=%d" % size], data, out.encode())

    def test_round_trip_through_escapes(self):
        # Written with escapes for illegal input and for what the target
        # lacks, and read back with them restored, every byte comes back.
        cases = [
            ("BIG5", "UTF-8", b'A\xa4"x\xa4\nB\x80\xa3\xe1\xc8I\xa4\x40\xa4\xff\n'),
            ("CP950", "UTF-8", b'A\x81"x\xfe\nB\x80\xff\xa3\xe1\xa3\xfe\xf9\xf9\xfa\x40\x81\x7f\n'),
            ("UTF-8", "BIG5", "caf\u00e9 \u4e00 \U0001f600 \u20ac".encode() + b"\xff\xe4\xb8\n"),
            ("UTF-8", "CP950", "caf\u00e9 \u4e00 \U0001f600 \u20ac".encode() + b"\xff\xe4\xb8\n"),
            # Pairs, surrogates not paired, U+FFFE.
            ("UTF-16LE", "BIG5", u16("caf\u00e9 \u4e00 \U0001f600 \ufffe") + b"\x00\xdc\x00\xd8" + u16("\n")),
            ("UTF-16LE", "CP950", u16("\u20ac\U00020000") + b"\x3d\xd8" + u16("\u2022\n")),
            ("BIG5", "UTF-16LE", b'A\xa4"x\xa4\nB\x80\xa3\xe1\xc8I\xa4\x40\xa4\xff\n'),
        ]
        for there, back, data in cases:
            for size in ([], ["--buffer-size=1"], ["--buffer-size=5"]):
                with self.subTest(there=there, back=back, size=size):
                    rc, escaped, err = run(["-f", there, "-t", back, "--illegal=hex", "--unmappable=hex"]
                                           + size, data)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertIn(u16("IL--") if back == "UTF-16LE" else b"IL--", escaped)
                    self.assert_ok(["-f", back, "-t", there, "--restore-hex=illegal,unmappable"] + size,
                                   escaped, data)

    def test_cp950_as_icu_reads_and_writes_it(self):
        # A Windows file: the euro sign, ETEN box drawing, a user-defined
        # code, the single bytes 80 and FF, CR LF.
        data = b"A\xa3\xe1\xf9\xf9\xfa\x40\x80\xff\xa4\x40\r\n"
        text = "A\u20ac\u2550\ue000\u0080\uf8f8\u4e00\r\n".encode()
        self.assert_ok(["-f", "CP950", "-t", "UTF-8"], data, text)
        self.assert_ok(["-f", "UTF-8", "-t", "CP950"], text, data)
        self.assert_ok(["--check", "-f", "windows-950", "-t", "UTF-8"], data, b"")
        if not shutil.which("uconv"):
            self.skipTest("ICU's uconv is not installed")
        icu = subprocess.run(["uconv", "-f", "windows-950-2000", "-t", "UTF-8"], input=data,
                             stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(icu, text)
        icu = subprocess.run(["uconv", "-f", "UTF-8", "-t", "windows-950-2000"], input=text,
                             stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(icu, data)

    def test_check_entries_are_the_modules_illegal_sequences(self):
        # Random text with stray bytes: --check reports as many problems as
        # the module writes "?" with --illegal=replace, each at the line and
        # column of its "?", with the bytes that --illegal=hex writes there
        # as IL--hh (an unmappable character stays "?").  Where illegal
        # sequences adjoin, each reported one is what the module takes as
        # one sequence when it stands alone.
        import random
        rng = random.Random(950)
        ascii_bytes = [bytes([c]) for c in b'ab"<\n 0@x~']
        forms = {
            "BIG5": ("UTF-8", [b"\xa4\x40", b"\xa4\xa4", b"\xa1\x40", b"\xf9\xd5"],
                     [b"\xa4", b"\xc8", b"\xfe", b"\x80", b"\x81", b"\xa0", b"\xff", b"\xa3\xe1",
                      b"\xc8\xa1", b"\xa4\x80"]),
            "CP950": ("UTF-8", [b"\xa3\xe1", b"\x80", b"\xff", b"\xf9\xf9", b"\xfa\x40", b"\x81\x40"],
                      [b"\x81", b"\xfe", b"\xa3\xfe", b"\x81\x7f", b"\xa0"]),
            "UTF-8": ("BIG5", ["\u4e2d".encode(), "\u4e00".encode(), "\u00e9".encode(),
                               "\U0001f600".encode()],
                      [b"\xe4\xb8", b"\xe4", b"\x80", b"\xff", b"\xc3", b"\xf0\x9f", b"\xed\xa0\x80",
                       b"\xe0\x80"]),
        }

        def text_of(codeset, out):
            if codeset == "UTF-8":
                return out.decode()
            rc, back, err = run(["-f", codeset, "-t", "UTF-8"], out)
            self.assertEqual((rc, err), (0, ""))
            return back.decode()

        # (Fewer in a sanitized build, where a run costs many times more.)
        for i in range(60 if SANITIZED else 200):
            source = list(forms)[i % 3]
            target, chars, junk = forms[source]
            pieces = []
            for _ in range(rng.randint(1, 24)):
                k = rng.random()
                if k < 0.3:
                    pieces.append(rng.choice(ascii_bytes))
                elif k < 0.55:
                    pieces.append(rng.choice(chars))
                elif k < 0.85:
                    pieces.append(rng.choice(junk))
                else:
                    pieces.append(bytes([rng.randint(0x80, 0xFF)]))
            data = b"".join(pieces) + b"z"  # never ends inside a character
            size = rng.randint(1, 70)
            args = ["-f", source, "-t", target]
            with self.subTest(source=source, data=data, size=size):
                rc, out, err = run(["--check", "--buffer-size=%d" % size] + args, data)
                entries = check_entries(err)
                self.assertEqual(rc, 1 if entries else 0, err)
                rc, replaced, err = run(args + ["--illegal=replace"], data)
                self.assertEqual((rc, err), (0, ""))
                replaced = text_of(target, replaced)
                rc, escaped, err = run(args + ["--illegal=hex"], data)
                self.assertEqual((rc, err), (0, ""))
                escaped = text_of(target, escaped)

                marks = [k for k, c in enumerate(replaced) if c == "?"]
                self.assertEqual(len(entries), len(marks))
                rebuilt, last = [], 0
                for (line, col, what, off, got), k in zip(entries, marks):
                    start = replaced.rfind("\n", 0, k) + 1
                    self.assertEqual((line, col), (replaced.count("\n", 0, k) + 1, k - start + 1))
                    self.assertEqual(got, data[off:off + len(got)])
                    rebuilt.append(replaced[last:k])
                    rebuilt.append("".join("IL--%02X" % b for b in got) if what == "illegal input" else "?")
                    last = k + 1
                rebuilt.append(replaced[last:])
                self.assertEqual("".join(rebuilt), escaped)
                for a, b in zip(entries, entries[1:]):
                    if a[2] == b[2] == "illegal input" and a[3] + len(a[4]) == b[3]:
                        for e in (a, b):
                            rc, alone, err = run(args + ["--string", "--illegal=replace"], e[4])
                            self.assertEqual((rc, alone), (0, b"?"), e)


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
            self.assertEqual((p.returncode, p.stdout), (0, listed(MODULES)),
                             p.stderr.decode())
            p = subprocess.run([exe], input=CLEAN, stdout=subprocess.PIPE)
            self.assertEqual((p.returncode, p.stdout), (0, b"A\xa4\x40?"))
            # The siblings are installed beside it.
            for args, data, out in ((["-f", "UTF-8", "-t", "BIG5"], "A\u4e00\u00e9".encode(), b"A\xa4\x40?"),
                                    (["-f", "BIG5", "-t", "UTF-8"], b"A\xa4\x40", "A\u4e00".encode()),
                                    (["-f", "MS950", "-t", "UTF-8"], b"\xa3\xe1\x80", "\u20ac\u0080".encode()),
                                    (["-f", "UTF-8", "-t", "CP950"], "\u20ac".encode(), b"\xa3\xe1")):
                p = subprocess.run([exe] + args, input=data, stdout=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stdout), (0, out), args)
            # Compressed, as man reads it and Debian requires.
            man = [os.path.join(d, f) for d, _, fs in os.walk(prefix) for f in fs
                   if f.startswith("icvconv.1")]
            self.assertEqual([os.path.basename(m) for m in man], ["icvconv.1.gz"])
            with gzip.open(man[0]) as f:
                self.assertTrue(f.read().startswith(b".TH ICVCONV 1 "))
            self.assertTrue(os.path.exists(os.path.join(prefix, "include", "icv", "host.h")))


def main():
    global ICVCONV, MODULES, FAKE_DIR, BUILD_DIR, TRANSLIT_PATH, NO_TMPFILE, FAULTS, SANITIZED
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("--modules", required=True, help="FROM@TO names, comma separated")
    ap.add_argument("--fake-dir", required=True)
    ap.add_argument("--build-dir")
    ap.add_argument("--translit-path")
    ap.add_argument("--no-tmpfile")
    ap.add_argument("--faults")
    ap.add_argument("--sanitized", action="store_true", help="the build is sanitized (fewer repetitions)")
    args, rest = ap.parse_known_args()
    ICVCONV = os.path.abspath(args.icvconv)
    MODULES = [m for m in args.modules.split(",") if m]
    FAKE_DIR = os.path.abspath(args.fake_dir)
    BUILD_DIR = args.build_dir and os.path.abspath(args.build_dir)
    TRANSLIT_PATH = args.translit_path
    NO_TMPFILE = args.no_tmpfile and os.path.abspath(args.no_tmpfile)
    FAULTS = args.faults and os.path.abspath(args.faults)
    SANITIZED = args.sanitized
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
