#!/usr/bin/env python3
"""Checks a built shared object: it exports exactly the symbols named on the
command line and needs nothing at run time but the C library.

usage: check_interface.py FILE [--no-needed] SYMBOL...
"""
import subprocess
import sys


def main() -> int:
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    path, rest = args[0], args[1:]
    check_needed = "--no-needed" not in rest
    expected = {a for a in rest if a != "--no-needed"}
    nm = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                        check=True)
    exported = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    ok = True
    if exported != expected:
        print("unexpected exports:", sorted(exported - expected))
        print("missing exports:", sorted(expected - exported))
        ok = False
    if check_needed:
        rd = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
        needed = [l.split("[")[1].rstrip("]") for l in rd.stdout.splitlines() if "(NEEDED)" in l]
        if not set(needed) <= {"libc.so.6"}:
            print("run-time dependencies other than the C library:", needed)
            ok = False
    print(f"{path}: interface", "ok" if ok else "WRONG")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
