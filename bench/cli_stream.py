#!/usr/bin/env python3
"""Streaming benchmark of icvconv.

Generates a large UCS-2LE input (200 MB by default), converts it with
icvconv to /dev/null and reports the program's peak memory and throughput,
next to one large in-memory call of the module's _icv_iconv on the same
data.  Goals: peak memory under 16 MB, throughput within 10% of the
in-memory call.  Exit status 1 when a goal is missed.

    bench/cli_stream.py [--build-dir build] [--size-mb 200] [--runs 5]
"""
import argparse
import ctypes
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

MEMORY_GOAL = 16 * 1024 * 1024
THROUGHPUT_GOAL = 0.90


def make_block(size):
    """About `size` bytes of UCS-2LE text: lines of ASCII words and CJK
    characters, with an occasional character Big5 lacks."""
    rng = random.Random(6)
    cjk = []
    for cp in range(0x4E00, 0x9FA6):
        try:
            chr(cp).encode("big5")
            cjk.append(chr(cp))
        except UnicodeEncodeError:
            pass
    words = ["icvconv", "stream", "Big5", "UCS-2", "buffer", "module", "text", "convert"]
    parts, n = [], 0
    while n < size:
        if rng.random() < 0.5:
            s = " ".join(rng.choice(words) for _ in range(rng.randint(3, 10)))
        else:
            s = "".join(rng.choice(cjk) for _ in range(rng.randint(10, 40)))
        if rng.random() < 0.05:
            s += "\u00e9"
        s += "\n"
        parts.append(s)
        n += 2 * len(s)
    return "".join(parts).encode("utf-16-le")


def generate(path, size_mb):
    block = make_block(1 << 20)
    total = size_mb * 1000 * 1000
    with open(path, "wb") as f:
        written = 0
        while written < total:
            chunk = block[: total - written]
            f.write(chunk)
            written += len(chunk)


class InMemory:
    """One _icv_iconv call over the whole input, buffers prepared once."""

    def __init__(self, module, data):
        self.lib = ctypes.CDLL(module, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        self.lib._icv_open.restype = ctypes.c_void_p
        self.lib._icv_iconv.restype = ctypes.c_size_t
        self.lib._icv_iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        self.lib._icv_close.argtypes = [ctypes.c_void_p]
        self.size = len(data)
        self.src = ctypes.create_string_buffer(data, len(data))
        self.out = ctypes.create_string_buffer(2 * len(data) + 64)
        self.out_len = 0

    def run(self):
        cd = self.lib._icv_open()
        ip = ctypes.c_char_p(ctypes.addressof(self.src))
        il = ctypes.c_size_t(self.size)
        op = ctypes.c_char_p(ctypes.addressof(self.out))
        ol = ctypes.c_size_t(len(self.out))
        t = time.perf_counter()
        r = self.lib._icv_iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                                ctypes.byref(ol))
        t = time.perf_counter() - t
        self.lib._icv_close(cd)
        if r == ctypes.c_size_t(-1).value or il.value != 0:
            sys.exit("in-memory conversion failed")
        self.out_len = len(self.out) - ol.value
        return t

    def digest(self):
        return hashlib.sha256(ctypes.string_at(self.out, self.out_len)).hexdigest()


def streamed_once(icvconv, path):
    """Wall time and peak resident size of icvconv converting to /dev/null.
    GNU time measures the peak: a child forked straight from this (large)
    Python process would report the parent's size as its own."""
    argv = [icvconv, "--no-progress", path]
    with tempfile.NamedTemporaryFile("r") as rep, open(os.devnull, "wb") as null:
        if os.path.exists("/usr/bin/time"):
            argv = ["/usr/bin/time", "-f", "%M", "-o", rep.name] + argv
        t = time.perf_counter()
        p = subprocess.run(argv, stdout=null)
        t = time.perf_counter() - t
        if p.returncode != 0:
            sys.exit("icvconv failed with status %d" % p.returncode)
        text = rep.read().strip()
    peak = int(text.splitlines()[-1]) * 1024 if text else -1
    return t, peak


def reference_run(module, path, digest):
    """Child process: one timed in-memory call; prints the time (and the
    output's digest)."""
    with open(path, "rb") as f:
        data = f.read()
    ref = InMemory(module, data)
    del data
    t = ref.run()
    print("%.6f %s" % (t, ref.digest() if digest else "-"))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--reference-run":
        reference_run(sys.argv[2], sys.argv[3], "--digest" in sys.argv[4:])
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--size-mb", type=int, default=200)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--workdir", help="where the input is generated (default: a temp dir)")
    ap.add_argument("--no-verify", action="store_true",
                    help="skip comparing the streamed output with the in-memory one")
    args = ap.parse_args()

    icvconv = os.path.join(args.build_dir, "bin", "icvconv")
    module = os.path.join(args.build_dir, "lib", "iconv", "UCS-2LE@BIG5.so")
    for f in (icvconv, module):
        if not os.path.exists(f):
            sys.exit("%s not found: build first (cmake --build %s)" % (f, args.build_dir))

    with tempfile.TemporaryDirectory(dir=args.workdir, prefix="icvconv-bench-") as tmp:
        path = os.path.join(tmp, "input.ucs2le")
        generate(path, args.size_mb)
        size = os.path.getsize(path)
        # Both sides run in fresh processes started alternately from this
        # small one, so that they see the same machine load.
        ref_time = stream_time = None
        ref_digest = None
        peak = 0
        for i in range(args.runs):
            cmd = [sys.executable, __file__, "--reference-run", module, path]
            if i == 0:
                cmd.append("--digest")
            out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.split()
            t = float(out[0])
            ref_time = t if ref_time is None else min(ref_time, t)
            if i == 0:
                ref_digest = out[1].decode()
            t, rss = streamed_once(icvconv, path)
            stream_time = t if stream_time is None else min(stream_time, t)
            peak = max(peak, rss)

        if not args.no_verify:
            out = os.path.join(tmp, "output.big5")
            subprocess.run([icvconv, "--no-progress", "-o", out, path], check=True)
            with open(out, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            os.unlink(out)
            if digest != ref_digest:
                sys.exit("streamed output differs from the in-memory conversion")

    mb = size / 1e6
    ratio = ref_time / stream_time
    print("input:            %.1f MB UCS-2LE" % mb)
    print("in-memory call:   %.3f s, %.1f MB/s" % (ref_time, mb / ref_time))
    print("icvconv stream:   %.3f s, %.1f MB/s (%.1f%% of in-memory)"
          % (stream_time, mb / stream_time, 100 * ratio))
    print("icvconv peak RSS: %.1f MB (goal < %.0f MB)" % (peak / 2**20, MEMORY_GOAL / 2**20))
    ok = peak < MEMORY_GOAL and ratio >= THROUGHPUT_GOAL
    print("result:           %s" % ("goals met" if ok else "GOAL MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
