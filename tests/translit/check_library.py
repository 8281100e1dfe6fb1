#!/usr/bin/env python3
"""Checks the built transliteration library: it exports "transliterate" and
nothing else, and needs nothing at run time but the C library."""
import subprocess
import sys


def main() -> int:
    path = sys.argv[1]
    check_needed = "--no-needed" not in sys.argv
    nm = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                        check=True)
    exported = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    ok = exported == {"transliterate"}
    if not ok:
        print("exports:", sorted(exported))
    if check_needed:
        rd = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
        needed = [l.split("[")[1].rstrip("]") for l in rd.stdout.splitlines() if "(NEEDED)" in l]
        if not set(needed) <= {"libc.so.6"}:
            print("run-time dependencies other than the C library:", needed)
            ok = False
    print("library interface:", "ok" if ok else "WRONG")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
