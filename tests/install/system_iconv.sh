#!/usr/bin/env bash
# The C library's iconv of this system, with no GCONV_PATH, as every
# program uses it: each profile's charset ICV-P is listed by `iconv -l`,
# converts both ways in the iconv program, and through PHP's iconv(),
# xmllint (libxml2), git's log and commit encodings, and a C program's
# wide stream (fopen's "ccs=").  With --absent, no charset ICV-P is known.
#
#   system_iconv.sh [--absent] WORKDIR CCS_SOURCE PROFILE...
#
# WORKDIR is scratch room; CCS_SOURCE is tests/install/ccs.c.  A client that
# is not installed is skipped with a line saying so, unless
# REQUIRE_CLIENTS=1 (CI installs them all).
set -euo pipefail
unset GCONV_PATH

absent=0
if [[ ${1:-} == --absent ]]; then
  absent=1
  shift
fi
work=$1 ccs_source=$2
shift 2
profiles=("$@")
((${#profiles[@]})) || { echo "system_iconv: no profile given" >&2; exit 2; }
mkdir -p "$work"

fail() { printf 'system_iconv: %s\n' "$*" >&2; exit 1; }
hexof() { od -An -tx1 | tr -d ' \n'; }
# "A" and U+4E00, which every Big5 profile writes A4 40.
utf8=41e4b880 big5=41a440
printf 'A\xe4\xb8\x80' >"$work/in.utf8"
printf 'A\xa4\x40' >"$work/in.big5"

listed=$(iconv -l)
if ((absent)); then
  for p in "${profiles[@]}"; do
    ! grep -qx "ICV-$p//" <<<"$listed" || fail "iconv -l still lists ICV-$p"
    ! iconv -f UTF-8 -t "ICV-$p" "$work/in.utf8" >/dev/null 2>&1 || fail "iconv still converts to ICV-$p"
  done
  echo "system iconv: ${profiles[*]/#/ICV-} unknown"
  exit 0
fi

have() {
  command -v "$1" >/dev/null && return 0
  [[ ${REQUIRE_CLIENTS:-0} == 1 ]] && fail "$1 not found (apt-get install $2)"
  echo "system iconv: $1 not installed, skipped (apt-get install $2)"
  return 1
}

for p in "${profiles[@]}"; do
  grep -qx "ICV-$p//" <<<"$listed" || fail "iconv -l does not list ICV-$p"
  got=$(iconv -f UTF-8 -t "ICV-$p" "$work/in.utf8" | hexof)
  [[ $got == "$big5" ]] || fail "iconv -f UTF-8 -t ICV-$p wrote $got"
  got=$(iconv -f "ICV-$p" -t UTF-8 "$work/in.big5" | hexof)
  [[ $got == "$utf8" ]] || fail "iconv -f ICV-$p -t UTF-8 wrote $got"
done
echo "system iconv: iconv -l lists ${profiles[*]/#/ICV-}; the iconv program converts both ways"

if have php php-cli; then
  for p in "${profiles[@]}"; do
    got=$(php -r 'echo bin2hex(iconv("UTF-8", $argv[1], "A\u{4e00}")), " ", bin2hex(iconv($argv[1], "UTF-8", "A\xa4\x40"));' -- "ICV-$p")
    [[ $got == "$big5 $utf8" ]] || fail "PHP's iconv() with ICV-$p gave $got"
  done
  echo "system iconv: PHP's iconv() both ways"
fi

if have xmllint libxml2-utils; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<a>A\xe4\xb8\x80</a>\n' >"$work/in.xml"
  for p in "${profiles[@]}"; do
    xmllint --encode "ICV-$p" "$work/in.xml" >"$work/out.xml" || fail "xmllint --encode ICV-$p failed"
    got=$(hexof <"$work/out.xml")
    [[ $got == *"$(printf 'encoding="ICV-%s"' "$p" | hexof)"* && $got == *3c613e${big5}3c2f613e* ]] ||
      fail "xmllint --encode ICV-$p wrote $(cat -v "$work/out.xml")"
    # Read back: libxml2 decodes the declared charset through iconv too.
    got=$(xmllint --encode UTF-8 "$work/out.xml" | hexof)
    [[ $got == *3c613e${utf8}3c2f613e* ]] || fail "xmllint did not read ICV-$p back"
  done
  echo "system iconv: xmllint --encode both ways"
fi

if have git git; then
  for p in "${profiles[@]}"; do
    repo=$work/git-$p
    rm -rf "$repo"
    git init -q "$repo"
    g() { git -C "$repo" -c user.name=icv -c user.email=icv@example.org -c commit.gpgsign=false "$@"; }
    # A UTF-8 message shown in ICV-P, and an ICV-P message shown in UTF-8
    # (git writes the bytes unconverted where iconv fails).
    g commit -q --allow-empty -F "$work/in.utf8"
    got=$(g log -1 --encoding="ICV-$p" --format=%s | hexof)
    [[ $got == "${big5}0a" ]] || fail "git log --encoding=ICV-$p wrote $got"
    g -c i18n.commitEncoding="ICV-$p" commit -q --allow-empty -F "$work/in.big5"
    got=$(g log -1 --encoding=UTF-8 --format=%s | hexof)
    [[ $got == "${utf8}0a" ]] || fail "git log of an ICV-$p commit in UTF-8 wrote $got"
  done
  echo "system iconv: git log --encoding and i18n.commitEncoding"
fi

if have cc gcc; then
  cc -o "$work/ccs" "$ccs_source"
  for p in "${profiles[@]}"; do
    got=$("$work/ccs" "ICV-$p" read "$work/in.big5" | tr '\n' ' ')
    [[ $got == "U+0041 U+4E00 " ]] || fail "fopen(\"r,ccs=ICV-$p\") read $got"
    "$work/ccs" "ICV-$p" write "$work/out.big5"
    got=$(hexof <"$work/out.big5")
    [[ $got == "$big5" ]] || fail "fopen(\"w,ccs=ICV-$p\") wrote $got"
  done
  echo "system iconv: fopen(path, \"r,ccs=ICV-P\") and \"w,ccs=ICV-P\""
fi
