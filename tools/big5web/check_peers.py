#!/usr/bin/env python3
"""Compares the web big5 tables (as tools/gen_big5web_tables.py builds them
from the committed extract) with encoding_rs's big5 code by code, both
ways: every two-byte code decoded and every code point encoded, by the
small program in tools/big5web/encoding_rs_dump, built offline with cargo
against the crate sources Debian installs (/usr/share/cargo/registry).

Usage: python3 tools/big5web/check_peers.py      (exit status 1 on a difference, 3 without cargo or the crates)
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import big5_astral_tables as t  # noqa: E402
import gen_big5web_tables as g  # noqa: E402

REGISTRY = "/usr/share/cargo/registry"


def dump():
    cargo = shutil.which("cargo") or os.path.expanduser("~/.cargo/bin/cargo")
    if not os.path.exists(cargo) or not os.path.isdir(REGISTRY):
        print("check_peers.py: cargo or %s missing" % REGISTRY, file=sys.stderr)
        sys.exit(3)
    with tempfile.TemporaryDirectory() as d:
        crate = os.path.join(d, "encoding_rs_dump")
        shutil.copytree(os.path.join(HERE, "encoding_rs_dump"), crate)
        os.makedirs(os.path.join(crate, ".cargo"))
        with open(os.path.join(crate, ".cargo", "config.toml"), "w") as f:
            f.write('[source.crates-io]\nreplace-with = "local"\n[source.local]\ndirectory = "%s"\n'
                    '[net]\noffline = true\n' % REGISTRY)
        subprocess.run([cargo, "build", "--release", "--offline", "--quiet"], cwd=crate, check=True)
        return subprocess.run([os.path.join(crate, "target", "release", "encoding_rs_dump")], check=True,
                              capture_output=True, text=True).stdout


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    tab = g.build(t.read_extract(os.path.join(root, g.EXTRACT), g.EXTRACT_FIRST))
    decode = {t.code_of_place(p): ((u,) if u < t.MARKER else t.SEQUENCES[u & 0xFFFF])
              for p, u in enumerate(tab["dense"]) if u}
    encode = {u: tab["rows"][tab["index"][u >> 8]][u & 0xFF] for u in range(0x10000)
              if tab["rows"][tab["index"][u >> 8]][u & 0xFF]}
    encode.update(dict(tab["rest"]))
    read, written = {}, {}
    for line in dump().splitlines():
        f = line.split()
        if f[0] == "D":
            read[int(f[1], 16)] = tuple(int(x, 16) for x in f[2:])
        else:
            written[int(f[1], 16)] = int("".join(f[2:]), 16)
    problems = ["read %04X: encoding_rs %r, ours %r" % (c, read.get(c), decode.get(c))
                for c in sorted(set(read) | set(decode)) if read.get(c) != decode.get(c)]
    problems += ["write U+%04X: encoding_rs %r, ours %r" % (u, written.get(u), encode.get(u))
                 for u in sorted(set(written) | set(encode)) if written.get(u) != encode.get(u)]
    print("encoding_rs big5: %d codes read, %d code points written, %d differences"
          % (len(read), len(written), len(problems)))
    for p in problems[:50]:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
