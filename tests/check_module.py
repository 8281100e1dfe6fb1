#!/usr/bin/env python3
"""Checks the built module file: it exports exactly its interface and needs
nothing at run time but the C library."""
import subprocess
import sys

EXPECTED = {
    "_icv_open", "_icv_open_attr", "_icv_iconv", "_icv_iconvstr", "_icv_iconvctl", "_icv_close",
    "_generic_iconv_open", "_generic_iconv", "_generic_iconv_close",
    "ucs2le_desc", "big5_desc", "unicode_big5_tab", "big5_unicode_tab",
    "__mbtowc_dense_big5", "__wctomb_dense_big5",
}


def main() -> int:
    path = sys.argv[1]
    check_needed = "--no-needed" not in sys.argv
    nm = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    exported = {line.split()[-1] for line in nm.stdout.splitlines() if line.strip()}
    ok = True
    if exported != EXPECTED:
        print("unexpected exports:", sorted(exported - EXPECTED))
        print("missing exports:", sorted(EXPECTED - exported))
        ok = False
    if check_needed:
        rd = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
        needed = [l.split("[")[1].rstrip("]") for l in rd.stdout.splitlines() if "(NEEDED)" in l]
        if needed != ["libc.so.6"]:
            print("run-time dependencies other than the C library:", needed)
            ok = False
    print("module interface:", "ok" if ok else "WRONG")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
