#!/usr/bin/env python3
"""Streaming benchmark of icvconv.

Generates a large UCS-2LE input (200 MB by default), converts it with
icvconv to /dev/null and reports the program's peak memory and throughput,
next to one large in-memory call of the module's _icv_iconv on the same
data.  Goals: peak memory under 16 MB, throughput within 10% of the
in-memory call, best run against best run; medians are shown too.  Exit
status 1 when a goal is missed (or the peak cannot be measured).

    bench/cli_stream.py [--build-dir build] [--size-mb 200] [--runs 10]
"""
import argparse
import ctypes
import hashlib
import os
import random
import statistics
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
    """Wall time of icvconv converting to /dev/null, started straight from
    this small process so that no other program's start-up is timed."""
    with open(os.devnull, "wb") as null:
        t = time.perf_counter()
        p = subprocess.run([icvconv, "--no-progress", path], stdout=null)
        t = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit("icvconv failed with status %d" % p.returncode)
    return t


def peak_once(icvconv, path):
    """Peak resident size of icvconv converting to /dev/null, or None.  GNU
    time measures it: a child started straight from Python may report the
    parent's size as its own.  Run apart from the timed runs, as starting
    GNU time takes about as long as starting icvconv."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile("r") as rep, open(os.devnull, "wb") as null:
        argv = ["/usr/bin/time", "-f", "%M", "-o", rep.name, icvconv, "--no-progress", path]
        p = subprocess.run(argv, stdout=null)
        if p.returncode != 0:
            sys.exit("icvconv failed with status %d" % p.returncode)
        text = rep.read().strip()
    return int(text.splitlines()[-1]) * 1024 if text else None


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
    ap.add_argument("--runs", type=int, default=10,
                    help="runs of each side (default 10: the machine's speed varies)")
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
        # small one, so that they see the same machine load.  The timed run
        # of icvconv comes after the one measuring its peak, not straight
        # after the reference: the exit of that process, freeing some 600
        # MB, slows whatever starts next by a few per cent.
        ref_times, stream_times, peaks = [], [], []
        ref_digest = None
        for i in range(args.runs):
            cmd = [sys.executable, __file__, "--reference-run", module, path]
            if i == 0:
                cmd.append("--digest")
            out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.split()
            ref_times.append(float(out[0]))
            if i == 0:
                ref_digest = out[1].decode()
            peaks.append(peak_once(icvconv, path))
            stream_times.append(streamed_once(icvconv, path))
        # The fixed cost of a run (start-up, loading the module, exit), for
        # information: it is part of the timed runs above.
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        startup = min(streamed_once(icvconv, empty) for _ in range(max(args.runs, 10)))

        if not args.no_verify:
            out = os.path.join(tmp, "output.big5")
            subprocess.run([icvconv, "--no-progress", "-o", out, path], check=True)
            with open(out, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            os.unlink(out)
            if digest != ref_digest:
                sys.exit("streamed output differs from the in-memory conversion")

    mb = size / 1e6
    ref_time, stream_time = min(ref_times), min(stream_times)
    ref_med, stream_med = statistics.median(ref_times), statistics.median(stream_times)
    ratio = ref_time / stream_time
    known = all(p is not None for p in peaks)
    peak = max(peaks) if known else None
    print("input:            %.1f MB UCS-2LE, %d runs each (best, median)" % (mb, args.runs))
    print("in-memory call:   %.3f s, %.1f MB/s; median %.3f s" % (ref_time, mb / ref_time, ref_med))
    print("icvconv stream:   %.3f s, %.1f MB/s (%.1f%% of in-memory); median %.3f s (%.1f%%)"
          % (stream_time, mb / stream_time, 100 * ratio, stream_med, 100 * ref_med / stream_med))
    print("icvconv start-up: %.1f ms (empty input, included above)" % (1000 * startup))
    if known:
        print("icvconv peak RSS: %.1f MB (goal < %.0f MB)" % (peak / 2**20, MEMORY_GOAL / 2**20))
    else:
        print("icvconv peak RSS: unknown (no /usr/bin/time)")
    ok = known and peak < MEMORY_GOAL and ratio >= THROUGHPUT_GOAL
    print("result:           %s" % ("goals met" if ok else "GOAL MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
