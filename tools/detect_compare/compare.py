#!/usr/bin/env python3
"""icvconv --detect against the detectors people use (uchardet, enca,
chardet, charset_normalizer) on a table of real and constructed inputs.

The inputs are built at run time from files on the machine: the zh_TW
message catalogs under /usr/share/locale, Python's CJK codec test texts
(test/cjkencodings of the running Python), the repository's sample; the
constructed ones are made from them.  Each input has the text it holds; an
answer is right when decoding the input under the codeset named gives that
text (peers' names through Python's codecs, icvconv's through icvconv
itself, which is what a user would run next).  For the file mixing UTF-8
and Big5 lines no single codeset is right: the right answer is that none
fits.  Writes docs/reports/detectors.md (or the file named).

Run: python3 tools/detect_compare/compare.py --icvconv build/bin/icvconv [OUTPUT]
Needs the Debian packages uchardet, enca, python3-chardet and
python3-charset-normalizer (the Python ones are run by /usr/bin/python3).
"""
import argparse
import gettext
import glob
import os
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
NONE = "(none fits)"


def catalog_text(name, limit=None):
    """The translated lines of a zh_TW catalog, one per line."""
    path = "/usr/share/locale/zh_TW/LC_MESSAGES/%s.mo" % name
    with open(path, "rb") as f:
        cat = gettext.GNUTranslations(f)._catalog
    out = []
    for k in sorted(cat, key=str):
        if not k:
            continue
        v = cat[k]
        for line in (v if isinstance(v, str) else "").split("\n"):
            if line.strip() and any(ord(c) > 0x7F for c in line):
                out.append(line)
    return out[:limit] if limit else out


def encodable(lines, codec):
    return [l for l in lines if _can(l, codec)]


def _can(s, codec):
    try:
        s.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def cjk(name):
    d = os.path.join(sysconfig.get_paths()["stdlib"], "test", "cjkencodings")
    with open(os.path.join(d, name + ".txt"), "rb") as f:
        raw = f.read()
    with open(os.path.join(d, name + "-utf8.txt"), "rb") as f:
        text = f.read().decode("utf-8")
    return raw, text


def inputs():
    """(name, kind, bytes, text or None for the mixed file, what is right)."""
    cat = catalog_text("coreutils")
    b5 = encodable(cat, "big5")[:400]
    t = []
    text = "\n".join(b5) + "\n"
    t.append(("catalog, Big5 (long)", "real", text.encode("big5"), text, "BIG5"))
    raw, txt = cjk("big5")
    t.append(("Python's Big5 test text", "real", raw, txt, "BIG5"))
    han = [c for c in "".join(b5) if ord(c) >= 0x4E00]
    short = "".join(han[:3])
    t.append(("short Big5 (3 characters)", "constructed", short.encode("big5"), short, "BIG5"))
    line = next(l for l in b5 if len(l) <= 16)
    t.append(("one short Big5 line", "real", line.encode("big5"), line, "BIG5"))
    euro = "\n".join(b5[:40]) + "\n價格 €100\n╔═╗ 表格 ╚═╝\n"
    t.append(("catalog + euro and box drawing, CP950", "constructed", euro.encode("cp950"), euro, "CP950"))
    s = "€5 元"
    t.append(("short CP950 (euro sign)", "constructed", s.encode("cp950"), s, "CP950"))
    raw, txt = cjk("big5hkscs")
    t.append(("Python's Big5-HKSCS test text", "real", raw, txt, "BIG5-HKSCS"))
    hk = "佢哋喺度食緊飯，唔該晒。呢度嘅嘢好正。\n"
    t.append(("Cantonese sentence, Big5-HKSCS", "constructed", hk.encode("big5hkscs"), hk, "BIG5-HKSCS"))
    # The euro sign of CP950 beside Hong Kong characters: only the web's big5
    # has both.
    web = "價格 €100，佢哋話好抵。\n"
    raw = web.split("€")[0].encode("big5hkscs") + b"\xa3\xe1" + web.split("€")[1].encode("big5hkscs")
    t.append(("euro sign and Hong Kong characters", "constructed", raw, web, "BIG5-WEB"))
    u8 = "\n".join(cat[:400]) + "\n"
    t.append(("catalog, UTF-8 (long)", "real", u8.encode("utf-8"), u8, "UTF-8"))
    s = "".join(han[3:5])
    t.append(("short UTF-8 (2 characters)", "constructed", s.encode("utf-8"), s, "UTF-8"))
    gb = "\n".join(encodable(cat, "gb18030")[:400]) + "\n"
    t.append(("catalog, GB18030 (long)", "constructed", gb.encode("gb18030"), gb, "GB18030"))
    raw, txt = cjk("gb18030")
    t.append(("Python's GB18030 test text", "real", raw, txt, "GB18030"))
    with open(os.path.join(ROOT, "samples", "sample.ucs2le"), "rb") as f:
        raw = f.read()
    t.append(("the repository's sample, UCS-2LE", "real", raw, raw.decode("utf-16-le"), "UCS-2LE"))
    mixed = b""
    for i, l in enumerate(b5[100:140]):
        mixed += (l.encode("utf-8") if i % 2 else l.encode("big5")) + b"\n"
    t.append(("UTF-8 and Big5 lines alternating", "constructed", mixed, None, NONE))
    return t


def decode_peer(data, name):
    if not name:
        return None
    try:
        return data.decode(name.lower().replace("_", "-"))
    except (LookupError, UnicodeDecodeError):
        return None


UNICODE = {"ASCII": "ascii", "UTF-8": "utf-8", "UCS-2LE": "utf-16-le", "UTF-16LE": "utf-16-le",
           "UCS-4": "utf-32-le"}


def decode_ours(icvconv, path, data, name):
    if name in (None, NONE):
        return None
    if name in UNICODE:  # no module writes these from themselves
        return decode_peer(data, UNICODE[name])
    p = subprocess.run([icvconv, "-f", name, "-t", "UTF-8", path], capture_output=True)
    if p.returncode != 0:
        return None
    return p.stdout.decode("utf-8", "replace")


PY_DETECT = r"""
import sys, chardet, charset_normalizer
d = open(sys.argv[1], 'rb').read()
c = chardet.detect(d)['encoding']
b = charset_normalizer.from_bytes(d).best()
print(c or '')
print(b.encoding if b else '')
"""


def peers(path):
    u = subprocess.run(["uchardet", path], capture_output=True, text=True).stdout.strip()
    e = subprocess.run(["enca", "-L", "zh", "-i", path], capture_output=True, text=True).stdout.strip()
    p = subprocess.run(["/usr/bin/python3", "-c", PY_DETECT, path], capture_output=True, text=True)
    c, n = (p.stdout.split("\n") + ["", ""])[:2]
    return {"uchardet": u, "enca": e, "chardet": c, "charset_normalizer": n}


def version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--icvconv", required=True)
    ap.add_argument("output", nargs="?", default=os.path.join(ROOT, "docs", "reports", "detectors.md"))
    args = ap.parse_args()
    tools = ["icvconv --detect", "uchardet", "enca", "chardet", "charset_normalizer"]
    rows = []
    score = {k: [0, 0, 0] for k in tools}  # right, wrong, no answer
    with tempfile.TemporaryDirectory() as tmp:
        for name, kind, data, text, want in inputs():
            path = os.path.join(tmp, "in")
            with open(path, "wb") as f:
                f.write(data)
            d = subprocess.run([args.icvconv, "--detect", "--format=tsv", path], capture_output=True, text=True)
            chosen = [r.split("\t")[1] for r in d.stdout.splitlines() if r.split("\t")[2] == "chosen"]
            ours = chosen[0] if chosen else NONE
            answers = {"icvconv --detect": ours}
            answers.update(peers(path))
            cells = []
            for k in tools:
                a = answers[k]
                silent = a in ("", NONE, "unknown", "???")
                if text is None:
                    ok = silent  # naming no codeset is right here, whoever does it
                elif k == "icvconv --detect":
                    ok = decode_ours(args.icvconv, path, data, a) == text
                else:
                    ok = decode_peer(data, a) == text
                score[k][0 if ok else 2 if silent else 1] += 1
                cells.append("%s %s" % ("**right**" if ok else "no answer:" if silent else "wrong:",
                                        a or "(nothing)"))
            rows.append((name, kind, len(data), want, cells))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("# Detectors compared: which codeset a file needs\n\n")
        f.write("Generated by `tools/detect_compare/compare.py`; do not edit.  Inputs built from this "
                "machine's zh_TW message catalogs, Python's CJK codec test texts and the repository's "
                "sample; an answer is right when decoding the input under the codeset named gives the "
                "text it holds (the file mixing UTF-8 and Big5 lines has no such codeset: the right "
                "answer is none, from any tool).  \"No answer\" is an answer of none (uchardet's unknown, "
                "enca's ???, chardet's None, --detect's none fits).\n\n")
        f.write("Versions: %s; %s; chardet and charset_normalizer of Debian's python3-chardet and "
                "python3-charset-normalizer; the test texts and the codecs that judge the peers' answers of "
                "Python %s; icvconv --detect with the codesets the modules read: %s.\n\n" % (
                    version(["dpkg-query", "-W", "-f", "uchardet ${Version}", "uchardet"]),
                    version(["dpkg-query", "-W", "-f", "enca ${Version}", "enca"]),
                    sys.version.split()[0],
                    ", ".join(sorted({m.split("@")[0] for m in os.listdir(os.path.join(
                        os.path.dirname(os.path.dirname(os.path.abspath(args.icvconv))), "lib", "iconv"))
                        if m.endswith(".so")}))))
        f.write("| of %d inputs | " % len(rows) + " | ".join(tools) + " |\n|---|" + "---|" * len(tools) + "\n")
        n = len(rows)
        f.write("| right | " + " | ".join("%d (%.0f%%)" % (score[k][0], 100.0 * score[k][0] / n) for k in tools) +
                " |\n")
        f.write("| wrong (a codeset that does not give the text) | " +
                " | ".join("%d" % score[k][1] for k in tools) + " |\n")
        f.write("| no answer (unknown, none fits) | " + " | ".join("%d" % score[k][2] for k in tools) +
                " |\n\n")
        f.write("| input | kind | bytes | holds | " + " | ".join(tools) + " |\n|---|---|---:|---|" +
                "---|" * len(tools) + "\n")
        for name, kind, size, want, cells in rows:
            f.write("| %s | %s | %d | %s | %s |\n" % (name, kind, size, want, " | ".join(cells)))
    for k in tools:
        print("%-20s %d right, %d wrong, %d no answer, of %d" % (k, score[k][0], score[k][1], score[k][2], len(rows)))
    print("wrote", args.output)


if __name__ == "__main__":
    main()
