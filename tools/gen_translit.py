#!/usr/bin/env python3
"""Writes src/translit/translit_table.cpp, the replacements of the
transliteration library velkaro.so.1.

Usage: python3 tools/gen_translit.py [OUTPUT.cpp] [--list]

For every BMP character that the Big5 table of the module cannot write, the
table gives at most 8 characters that it can write (printable ASCII or a
character of the table), wherever a sensible replacement exists.  They come
from the Unicode character data (decompositions and character names, read
from the committed extract tools/unicode/ucd-UNICODE_VERSION.txt, so that
the output does not depend on the Python that runs this) and from the
curated tables below, in this order for each character:

  1. the curated table (an explicit answer, or None for "no replacement");
  2. combining marks and invisible format characters: replaced by nothing;
  3. the character's decomposition, each part resolved in turn; compatibility
     forms keep their meaning: a circled "11" becomes "(11)", a spacing
     accent its ASCII look-alike;
  4. rules on the character name: a Latin, Greek or Cyrillic letter with a
     diacritic or hook becomes its base letter, Cyrillic letters without a
     Big5 code a Latin transliteration, arrows and box drawings the nearest
     Big5 arrow or line, small kana the full-size kana.

Whatever a step yields is resolved again until every character is writable;
a character is left out when some part has no writable form or the result is
longer than 8 characters.  The Big5 table is read from the generated
src/encodings/BIG5/big5_tables.cpp, so the two cannot drift apart.  The
output is deterministic; CI regenerates it and compares.  --list prints every
entry with its character name instead of writing the file.
"""

import os
import re
import sys

MAX_LEN = 8
BIG5_SOURCE = "src/encodings/BIG5/big5_tables.cpp"
# Made by tools/gen_unicode_extract.py; changing the version changes the table.
UNICODE_VERSION = "14.0.0"
UNICODE_SOURCE = "tools/unicode/ucd-%s.txt" % UNICODE_VERSION
OUTPUT = "src/translit/translit_table.cpp"


class DataError(Exception):
    pass


def check(cond, what):
    if not cond:
        raise DataError(what)


# ---------------------------------------------------------------------------
# Curated replacements.  A string is the replacement (resolved again, so it
# may name characters that are themselves replaced); "" drops the character;
# None means there is deliberately no replacement.
# ---------------------------------------------------------------------------

def C(text):
    return {ord(k): v for k, v in text.items()}


CURATED = {}

# Latin-1 punctuation and signs: the ASCII forms in common use.
CURATED.update(C({
    "\u00a0": " ", "¡": "!", "¦": "|", "©": "(C)", "«": "<<", "¬": "!", "\u00ad": "-",
    "®": "(R)", "¯": "‾", "´": "'", "¸": ",", "»": ">>", "¿": "?", "¨": '"', "¶": "P",
    "ª": "a", "º": "o",
}))

# Special Latin letters: the usual ASCII spelling (ß ss, þ th); letters with
# a compatibility decomposition that keeps a Big5 middle dot drop it.
CURATED.update(C({
    "ß": "ss", "ẞ": "SS", "Þ": "TH", "þ": "th", "Ð": "D", "ð": "d", "Ŀ": "L", "ŀ": "l",
    "ŉ": "'n", "ĸ": "q", "Ə": "E", "ə": "e", "Ǝ": "E", "ǝ": "e", "Ʒ": "Z", "ʒ": "z",
    "ƿ": "w", "Ƿ": "W", "Ȝ": "Y", "ȝ": "y", "Ʃ": "SH", "ʃ": "sh",
    "ǀ": "|", "ǁ": "||", "ǂ": "=", "ǃ": "!", "ʼ": "’", "ɐ": "a", "ɹ": "r",
    "Ɂ": "'", "ɂ": "'", "ʔ": "'", "ʕ": "'", "Ɣ": "G", "Ʋ": "V", "Ʊ": "U",
    "Ɯ": "M", "ɯ": "m", "Ɔ": "O", "ɔ": "o", "Ɵ": "O", "ɵ": "o", "Ʀ": "R",
    "Ʌ": "V", "ʌ": "v", "Ꞵ": "B", "ꞵ": "b", "ɻ": "r", "ʁ": "R", "ƻ": "2", "Ɋ": "Q",
}))

# Spacing modifier letters and accents.
CURATED.update(C({
    "ʹ": "′", "ʺ": "″", "ʻ": "‘", "ʽ": "‘", "ʾ": "'", "ʿ": "'", "ˀ": "'", "ˁ": "'",
    "˂": "<", "˃": ">", "˄": "^", "˅": "v", "ˆ": "^", "ˈ": "'", "ˌ": ",", "ˍ": "_",
    "ˎ": "`", "ˏ": "'", "ː": ":", "ˑ": "·", "˖": "+", "˗": "-", "˘": None, "˚": "°",
    "˛": ",", "˜": "~", "˝": '"', "ˮ": '"', "˸": ":", "˴": "`", "˵": '"', "˶": '"',
    "˷": "~", "˳": "°", "ˬ": "v", "˯": "v", "˰": "^", "˱": "<", "˲": ">", "˿": "←",
    "΄": "'", "΅": '"', "͵": ",", "ͺ": "ι",
}))
# Overlays that negate or cross out what they cover: dropping one would turn
# a negated sign into its opposite.
CURATED.update({u: None for u in (0x0334, 0x0335, 0x0336, 0x0337, 0x0338, 0x20D2, 0x20D3,
                                   0x20D8, 0x20D9, 0x20DA, 0x20E5, 0x20E6, 0x20EA, 0x20EB)})

# The accent a lone combining mark stands for, for the compatibility forms
# "space + mark" (¨ ˝ ῾ ...); marks not listed give no replacement.
SPACING_MARK = {
    0x0300: "`", 0x0301: "'", 0x0302: "^", 0x0303: "~", 0x0304: "‾", 0x0305: "‾",
    0x0307: "˙", 0x0308: '"', 0x030A: "°", 0x030B: '"', 0x030C: "ˇ", 0x0313: "'",
    0x0314: "'", 0x0327: ",", 0x0328: ",", 0x0332: "_", 0x0333: "_", 0x0342: "~",
    0x0345: "ι",
}

# Greek: final and lunate sigma to sigma, archaic and Coptic letters to their
# usual transliteration.
CURATED.update(C({
    "ς": "σ", "ϲ": "σ", "Ϲ": "Σ", "ͻ": "σ", "ͼ": "σ", "ͽ": "σ", "Ͻ": "Σ", "Ͼ": "Σ",
    "Ͽ": "Σ", "Ϻ": "Σ", "ϻ": "σ", "ϼ": "ρ", "Ϗ": "ΚΑΙ", "ϗ": "και", "Ϛ": "ΣΤ", "ϛ": "στ",
    "Ϝ": "W", "ϝ": "w", "Ͷ": "W", "ͷ": "w", "Ϙ": "Q", "ϙ": "q", "Ϟ": "Q", "ϟ": "q",
    "Ͱ": "H", "ͱ": "h", "Ϳ": "J", "ϳ": "j",
    "Ϣ": "Sh", "ϣ": "sh", "Ϥ": "F", "ϥ": "f", "Ϧ": "Kh", "ϧ": "kh", "Ϩ": "H", "ϩ": "h",
    "Ϫ": "J", "ϫ": "j", "Ϭ": "C", "ϭ": "c", "Ϯ": "Ti", "ϯ": "ti",
}))

# Cyrillic letters that only look alike or need a choice of spelling.
CURATED.update(C({
    "Ӏ": "I", "ӏ": "I", "Ꙇ": "I", "ꙇ": "i",
}))

# Typographic dashes, quotes and spaces: the nearest Big5 or ASCII form.
CURATED.update(C({
    "\u2010": "-", "\u2011": "-", "\u2012": "-", "\u2015": "—", "\u2043": "-",
    "\u2016": "∥", "\u2017": "_", "\u201a": ",", "\u201b": "‘", "\u201e": ",,",
    "\u201f": "“", "\u2020": "+", "\u2023": "•", "\u2027": "•", "\u2030": "0/00",
    "\u2031": "0/000", "\u2033": "′′", "\u2034": "′′′", "\u2036": "‵‵", "\u2037": "‵‵‵",
    "\u2038": "^", "\u2039": "<", "\u203a": ">", "\u203d": "?!", "\u2041": "^",
    "\u2045": "[", "\u2046": "]", "\u204a": "&", "\u204e": "*", "\u2053": "~",
    "\u2055": "*", "\u2057": "′′′′", "\u205a": ":", "\u2058": "::", "\u2059": ":·:",
    "\u2044": "/", "\u2028": "\n", "\u2029": "\n", "\u2e3a": "——", "\u2e3b": "———",
    "\u2e17": "=", "\u204f": ";", "\u2056": "∴", "\u2985": "((", "\u2986": "))",
}))

# Currency signs: the ISO 4217 code of the currency, or the usual
# abbreviation of a former one.
CURATED.update(C({
    "\u20a0": "ECU", "\u20a1": "CRC", "\u20a2": "Cr", "\u20a3": "Fr.", "\u20a4": "L.",
    "\u20a5": "mil", "\u20a6": "NGN", "\u20a7": "Pts", "\u20a8": "Rs", "\u20a9": "KRW",
    "\u20aa": "ILS", "\u20ab": "VND", "\u20ac": "EUR", "\u20ad": "LAK", "\u20ae": "MNT",
    "\u20af": "GRD", "\u20b0": "Pf", "\u20b1": "PHP", "\u20b2": "PYG", "\u20b3": "ARA",
    "\u20b4": "UAH", "\u20b5": "GHS", "\u20b6": "lt", "\u20b7": "Spm", "\u20b8": "KZT",
    "\u20b9": "INR", "\u20ba": "TRY", "\u20bb": "Mk", "\u20bc": "AZN", "\u20bd": "RUB",
    "\u20be": "GEL", "\u20bf": "BTC", "\u20c0": "KGS",
    "\u0e3f": "THB", "\u17db": "KHR", "\u09f3": "BDT", "\ufdfc": "IRR", "\u060b": "AFN",
    "\u058f": "AMD",
}))

# Letterlike symbols and number forms without a decomposition.
CURATED.update(C({
    "\u2104": "CL", "\u2114": "lb", "\u2117": "(P)", "\u2118": "P", "\u211f": "R",
    "\u2123": "V", "\u2125": "oz", "\u2127": "mho", "\u2129": "ι", "\u2132": "F",
    "\u214e": "f", "\u213a": "Q", "\u2141": "G", "\u2142": "L", "\u2143": "L",
    "\u2144": "Y", "\u214b": "&", "\u214d": "A/S", "\u214c": "per", "\u2183": "C",
    "\u2184": "c", "\u2180": "M", "\u211e": "Rx", "\u212e": "e", "\u2185": "VI", "\u2186": "L",
}))

# Arrows and mathematical operators: the Big5 form when there is a close one,
# else the ASCII spelling the C library uses too.
CURATED.update(C({
    "\u2194": "<->", "\u2195": "↑↓", "\u21d0": "<=", "\u21d2": "=>", "\u21d4": "<=>",
    "\u21d5": "↑↓", "\u21ae": "!<->", "\u21cd": "!<=", "\u21ce": "!<=>", "\u21cf": "!=>",
    "\u27f5": "<--", "\u27f6": "-->", "\u27f7": "<-->", "\u27f8": "<==", "\u27f9": "==>",
    "\u27fa": "<==>", "\u21b5": None, "\u21b2": None, "\u21b3": None, "\u21b0": None,
    "\u21b1": None, "\u21b4": None, "\u21b6": None, "\u21b7": None,
    "\u2206": "Δ", "\u2207": "▽", "\u220f": "Π", "\u2210": None, "\u2211": "Σ",
    "\u2212": "-", "\u2213": "-+", "\u2214": "+", "\u2215": "/", "\u2216": "\\",
    "\u2217": "*", "\u2218": "°", "\u2219": "·", "\u221b": "3√", "\u221c": "4√",
    "\u2224": "!∣", "\u2226": "!∥", "\u2227": "^", "\u2228": "v", "\u222c": "∫∫",
    "\u222d": "∫∫∫", "\u222f": "∮∮", "\u2230": "∮∮∮", "\u2236": ":", "\u2237": "::",
    "\u2238": "-", "\u223d": "~", "\u2241": "!~", "\u2243": "~-", "\u2244": "!~-",
    "\u2245": "~=", "\u2247": "!~=", "\u2248": "≒", "\u2249": "!~~", "\u224d": None,
    "\u2250": "≒", "\u2251": "≒", "\u2253": "≒", "\u2254": ":=", "\u2255": "=:",
    "\u225f": "?=", "\u2262": "!≡", "\u2264": "≦", "\u2265": "≧", "\u226a": "<<",
    "\u226b": ">>", "\u226e": "!<", "\u226f": "!>", "\u2270": "!≦", "\u2271": "!≧",
    "\u2272": "<~", "\u2273": ">~", "\u2274": "!<~", "\u2275": "!>~", "\u2276": "<>",
    "\u2277": "><", "\u2278": "!<>", "\u2279": "!><", "\u2260": None,
    "\u2295": "♁", "\u2296": "(-)", "\u2297": "(x)", "\u2298": "(/)", "\u2299": "☉",
    "\u229b": "(*)", "\u229c": "(=)", "\u229d": "(-)", "\u229e": "[+]", "\u229f": "[-]",
    "\u22a0": "[x]", "\u22a1": "[·]", "\u22a2": "|-", "\u22a3": "-|", "\u22a4": "T",
    "\u22c4": "◇", "\u22c5": "·", "\u22c6": "*", "\u22c8": "|><|", "\u22d8": "<<<",
    "\u22d9": ">>>", "\u22ee": "︙", "\u22ef": "…", "\u22f0": None, "\u22f1": None,
    "\u2200": None, "\u2203": None, "\u2202": "d", "\u2205": "{}", "\u220e": "■",
    "\u2221": "∠", "\u2222": "∠", "\u2231": "∫", "\u2232": "∮", "\u2233": "∮",
    "\u223f": "~", "\u2263": "≡", "\u2268": "<", "\u2269": ">", "\u229a": "◎",
    "\u22a6": "|-", "\u22a7": "|=", "\u22a8": "|=", "\u22a9": "||-", "\u22c0": "^",
    "\u22c1": "v", "\u22c2": "∩", "\u22c3": "∪",
    "\u21c5": "↑↓", "\u21f5": "↓↑", "\u21a4": "<-|", "\u21a6": "|->", "\u21e4": "|<-", "\u21e5": "->|",
}))

# CJK punctuation, half-width and full-width forms: the Big5 look-alike.
CURATED.update(C({
    "\u3007": "○", "\u3016": "【", "\u3017": "】", "\u3018": "〔", "\u3019": "〕",
    "\u301c": "∼", "\u301f": "〞", "\u3030": "~", "\u303f": " ", "\uff5e": "∼",
    "\uffe3": "‾", "\u30fb": "·", "\uff65": "·", "\u30fc": "—", "\uff70": "—",
    "\u30fd": "ゝ", "\u30ff": "コト", "\u309f": "より", "\u309b": '"', "\u309c": "°",
    "\u3099": '"', "\u309a": "°", "\uff9e": '"', "\uff9f": "°", "\u30a0": "=",
    "\ufe51": "、", "\u2e80": None,
}))

# Geometric shapes and dingbats: the nearest Big5 shape.
CURATED.update(C({
    "\u25aa": "■", "\u25ab": "□", "\u25ac": "■", "\u25ad": "□", "\u25ae": "■",
    "\u25b4": "▲", "\u25b5": "△", "\u25be": "▼", "\u25bf": "▽", "\u25c9": "◎",
    "\u25cc": "○", "\u25e6": "○", "\u25ef": "○", "\u26aa": "○", "\u26ab": "●",
    "\u25cd": "○", "\u25d9": "●", "\u2b1b": "■", "\u2b1c": "□", "\u2b24": "●",
    "\u25fb": "□", "\u25fc": "■", "\u25fd": "□", "\u25fe": "■", "\u2b50": "☆",
    "\u2715": "×", "\u2716": "×", "\u2717": "×", "\u2718": "×", "\u274c": "×",
    "\u275b": "‘", "\u275c": "’", "\u275d": "“", "\u275e": "”", "\u2768": "(",
    "\u2769": ")", "\u276a": "(", "\u276b": ")", "\u2772": "〔", "\u2773": "〕",
}))

# Cyrillic letters to Latin, by the letter's name (small-letter spelling; a
# capital letter capitalises the first letter).  Used where the Big5 table
# has no code for the letter, nor for its base letter.
CYRILLIC_LATIN = {
    "A": "a", "BE": "b", "VE": "v", "GHE": "g", "DE": "d", "IE": "e", "ZHE": "zh",
    "ZE": "z", "I": "i", "SHORT I": "j", "KA": "k", "EL": "l", "EM": "m", "EN": "n",
    "O": "o", "PE": "p", "ER": "r", "ES": "s", "TE": "t", "U": "u", "EF": "f",
    "HA": "h", "TSE": "c", "CHE": "ch", "SHA": "sh", "SHCHA": "shch", "HARD SIGN": '"',
    "YERU": "y", "SOFT SIGN": "'", "E": "e", "YU": "ju", "YA": "ja", "IO": "jo",
    "DJE": "dj", "GJE": "gj", "UKRAINIAN IE": "je", "DZE": "dz",
    "BYELORUSSIAN-UKRAINIAN I": "i", "YI": "ji", "JE": "j", "LJE": "lj", "NJE": "nj",
    "TSHE": "c", "KJE": "kj", "SHORT U": "u", "DZHE": "dz",
    # historic letters
    "OMEGA": "o", "YAT": "e", "IOTIFIED E": "je", "LITTLE YUS": "e",
    "IOTIFIED LITTLE YUS": "je", "BIG YUS": "o", "IOTIFIED BIG YUS": "jo", "KSI": "ks",
    "PSI": "ps", "FITA": "f", "IZHITSA": "i", "UK": "u", "ROUND OMEGA": "o", "OT": "ot",
    "KOPPA": "q", "IOTIFIED A": "ja", "YERU WITH BACK YER": "y", "MONOGRAPH UK": "u",
    "BROAD OMEGA": "o", "NEUTRAL YER": "'", "BLENDED YUS": "e",
    "CLOSED LITTLE YUS": "e", "IOTIFIED CLOSED LITTLE YUS": "je",
    # letters of other languages
    "SEMISOFT SIGN": "'", "EN GHE": "ng", "TE TSE": "ts", "STRAIGHT U": "u",
    "SHHA": "h", "SCHWA": "a", "BARRED O": "o", "PALOCHKA": "I", "ABKHASIAN HA": "h",
    "ABKHASIAN CHE": "ch", "ABKHASIAN DZE": "dz", "KOMI DE": "d", "KOMI DJE": "dj",
    "KOMI ZJE": "zj", "KOMI DZJE": "dzj", "KOMI LJE": "lj", "KOMI NJE": "nj",
    "KOMI SJE": "sj", "KOMI TJE": "tj", "REVERSED ZE": "z", "LHA": "lh", "RHA": "rh",
    "YAE": "jae", "QA": "q", "WE": "w", "DZZE": "dz", "DWE": "dw", "DZWE": "dzw",
    "ZHWE": "zhw", "CCHE": "cch", "TSWE": "tsw", "TWE": "tw", "TSSE": "ts", "TCHE": "tch",
    "DZZHE": "dzh", "HWE": "hw", "SHWE": "shw", "ZEMLYA": "z", "DZELO": "dz",
    "A IE": "ae", "ABKHASIAN TSE": "c", "ABKHASIAN TWE": "tw", "EL WITH HOOK": "l",
}
# Qualifiers of a Cyrillic letter name that leave the letter itself.
CYRILLIC_QUALIFIERS = ("BASHKIR ", "ALEUT ", "KHAKASSIAN ", "ABKHASIAN ", "KOMI ")

# Latin letters named as digraphs or ligatures, and Latin letters with a
# name of their own: the ASCII spelling (small letter).
LATIN_DIGRAPHS = {
    "AE", "OE", "IJ", "OI", "OU", "HV", "DB", "QP", "TS", "TZ", "AA", "AO", "AU", "AV",
    "AY", "OO", "VY", "LL", "UE", "UO", "DZ", "LJ", "NJ", "LS", "LZ", "FF", "FI", "FL",
    "ST", "TC", "IS", "CON", "US", "ET", "UM", "RUM", "DUM", "LUM", "MUM", "NUM",
    "TUM",
}
LATIN_NAMES = {
    "ETH": "d", "THORN": "th", "ENG": "ng", "EZH": "z", "ESH": "sh", "SCHWA": "e",
    "ALPHA": "a", "GAMMA": "g", "IOTA": "i", "UPSILON": "u", "WYNN": "w", "YOGH": "y",
    "KRA": "q", "SHARP S": "ss", "YR": "r", "OMEGA": "o", "BETA": "b", "CHI": "x",
    "HENG": "h", "HWAIR": "hv", "DEZH": "dzh", "TESH": "tsh", "EGYPTOLOGICAL ALEF": "'",
    "EGYPTOLOGICAL AIN": "'", "GLOTTAL STOP": "'", "SALTILLO": "'",
    "SAKHA YAT": "e", "HALF H": "h", "TAILLESS PHI": "f",
}
# Qualifiers of a Latin letter name that leave a recognisable letter.
LATIN_PREFIXES = ("SMALL CAPITAL ", "SCRIPT ", "OPEN ", "DOTLESS ", "AFRICAN ",
                  "INSULAR ", "BARRED ", "LONG ", "BROKEN ", "CLOSED ", "STRETCHED ",
                  "MIDDLE-WELSH ", "VISIGOTHIC ", "BLACKLETTER ", "SIDEWAYS ",
                  "ARCHAIC ", "CLOSED INSULAR ", "DOUBLE ")

# Kana: the Big5 table has the full-size kana; the small and extended ones
# map to them by name.
KANA_RE = re.compile(r"^(HIRAGANA|KATAKANA) LETTER SMALL (.+)$")

# Arrows named by their direction.
ARROW_DIRECTIONS = [
    ("LEFT RIGHT", "<->"), ("UP DOWN", "↑↓"), ("LEFTWARDS", "←"), ("RIGHTWARDS", "→"),
    ("UPWARDS", "↑"), ("DOWNWARDS", "↓"), ("NORTH WEST", "↖"), ("NORTH EAST", "↗"),
    ("SOUTH EAST", "↘"), ("SOUTH WEST", "↙"), ("LEFT", "←"), ("RIGHT", "→"),
    ("UP", "↑"), ("DOWN", "↓"),
]
ARROW_BLOCKS = [(0x2190, 0x21FF), (0x27F0, 0x27FF), (0x2900, 0x297F), (0x2B00, 0x2BFF)]
# Box drawing: the light line with the same arms.
BOX_ARMS = {
    frozenset("LR"): "─", frozenset("UD"): "│", frozenset("DR"): "┌", frozenset("DL"): "┐",
    frozenset("UR"): "└", frozenset("UL"): "┘", frozenset("UDR"): "├", frozenset("UDL"): "┤",
    frozenset("DLR"): "┬", frozenset("ULR"): "┴", frozenset("UDLR"): "┼",
    frozenset("L"): "─", frozenset("R"): "─", frozenset("U"): "│", frozenset("D"): "│",
}

NEGATION = 0x0338

# Combining diacritics and variation selectors: an accent dropped from a
# letter that can be written, as the precomposed letters drop theirs.  Marks
# of scripts Big5 cannot write are left to the substitute.
DROPPED_MARKS = [(0x0300, 0x036F), (0x0483, 0x0489), (0x1AB0, 0x1AFF), (0x1DC0, 0x1DFF),
                 (0x20D0, 0x20FF), (0xFE00, 0xFE0F), (0xFE20, 0xFE2F)]

# Format characters that are invisible in running text: replaced by nothing.
INVISIBLE = set(range(0x200B, 0x2010)) | set(range(0x202A, 0x202F)) | \
    set(range(0x2060, 0x2065)) | set(range(0x2066, 0x2070)) | {0xFEFF}


# ---------------------------------------------------------------------------

class UnicodeData:
    """The extract's character properties, asked as of unicodedata."""

    def __init__(self, path):
        self.chars = {}     # code: (category, combining class, decomposition, name)
        self.ranges = []    # (first, last, category, name prefix)
        self.names = {}
        with open(path, encoding="ascii") as f:
            for number, line in enumerate(f, 1):
                if line.startswith("#"):
                    continue
                fields = line.rstrip("\n").split(";")
                check(len(fields) == 5, "%s:%d: not five fields" % (path, number))
                code, cat, ccc, decomposition, name = fields
                if ".." in code:
                    first, last = (int(c, 16) for c in code.split(".."))
                    self.ranges.append((first, last, cat, name))
                    continue
                u = int(code, 16)
                check(u <= 0xFFFF and u not in self.chars, "%s:%d: U+%04X" % (path, number, u))
                self.chars[u] = (cat, int(ccc), decomposition, name)
                if name:
                    self.names[name] = u

    def _props(self, c):
        u = ord(c)
        p = self.chars.get(u)
        if p is not None:
            return p
        for first, last, cat, prefix in self.ranges:
            if first <= u <= last:
                return cat, 0, "", prefix and "%s%04X" % (prefix, u)
        # Unlisted in the BMP is unassigned; beyond it the extract holds only
        # ideographs, and a guess would change the table silently.
        check(u <= 0xFFFF, "U+%04X is beyond %s" % (u, UNICODE_SOURCE))
        return "Cn", 0, "", ""

    def category(self, c):
        return self._props(c)[0]

    def combining(self, c):
        return self._props(c)[1]

    def decomposition(self, c):
        return self._props(c)[2]

    def name(self, c, default):
        return self._props(c)[3] or default

    def lookup(self, name):
        """The BMP character of that name; KeyError when there is none."""
        if name in self.names:
            return chr(self.names[name])
        for first, last, _, prefix in self.ranges:
            if prefix and name.startswith(prefix) and last <= 0xFFFF:
                u = int(name[len(prefix):], 16)
                if first <= u <= last:
                    return chr(u)
        raise KeyError(name)


def read_big5_table(root):
    path = os.path.join(root, BIG5_SOURCE)
    with open(path, encoding="ascii") as f:
        text = f.read()
    m = re.search(r"unicode_big5_tab\[UNICODE_BIG5_TAB_LEN\] = \{(.*?)\n\};", text, re.S)
    check(m is not None, "%s: unicode_big5_tab not found" % path)
    pairs = [(int(a, 16), int(b, 16)) for a, b in
             re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", m.group(1))]
    count = re.search(r"#define UNICODE_BIG5_TAB_LEN\s+(\d+)",
                      open(os.path.join(root, "include/icv/tables.h"), encoding="ascii").read())
    check(count is not None and len(pairs) == int(count.group(1)),
          "unicode_big5_tab: %d pairs, not UNICODE_BIG5_TAB_LEN" % len(pairs))
    keys = [u for u, _ in pairs]
    check(keys == sorted(set(keys)), "unicode_big5_tab not strictly ascending")
    return {u for u, _ in pairs}


class Resolver:
    def __init__(self, big5, ucd):
        self.big5 = big5
        self.ucd = ucd
        self.memo = {}
        self.active = set()  # characters being resolved, to catch a cycle

    def writable(self, u):
        return 0x20 <= u <= 0x7E or u == 0x0A or u in self.big5

    def resolve_text(self, text):
        out = []
        for ch in text:
            r = self.resolve(ord(ch))
            if r is None:
                return None
            out += r
        return out

    def resolve(self, u):
        """Writable characters for u, or None."""
        if self.writable(u):
            return [u]
        if u in self.memo:
            return self.memo[u]
        check(u not in self.active, "U+%04X is its own replacement" % u)
        self.active.add(u)
        r = self.derive(u)
        self.active.discard(u)
        self.memo[u] = r
        return r

    def derive(self, u):
        if u in CURATED:
            v = CURATED[u]
            if v is None:
                return None
            r = self.resolve_text(v)
            check(r is not None, "curated U+%04X: %r is not writable" % (u, v))
            return r
        cat = self.ucd.category(chr(u))
        if cat in ("Cn", "Co", "Cs", "Cc"):
            return None
        if u in INVISIBLE or any(lo <= u <= hi for lo, hi in DROPPED_MARKS):
            return []
        r = self.by_decomposition(u)
        if r is None:
            r = self.by_name(u)
        return r

    def by_decomposition(self, u):
        d = self.ucd.decomposition(chr(u))
        if not d:
            return None
        parts = d.split()
        tag = parts[0] if parts[0].startswith("<") else None
        cps = [int(p, 16) for p in (parts[1:] if tag else parts)]
        if tag is None:
            # Canonical: a base and marks, or a singleton.  The slash overlay
            # negates (U+2209 is U+2208 U+0338): it must not just vanish.
            if NEGATION in cps:
                r = self.resolve_parts([c for c in cps if c != NEGATION])
                return None if not r else self.resolve_text("!") + r
            return self.resolve_parts(cps)
        if len(cps) == 2 and cps[0] == 0x20 and self.ucd.combining(chr(cps[1])):
            accent = SPACING_MARK.get(cps[1])
            return None if accent is None else self.resolve_text(accent)
        r = self.resolve_parts(cps)
        if r is None or not r:
            return None
        if tag == "<circle>":
            return self.resolve_text("(") + r + self.resolve_text(")")
        return r

    def resolve_parts(self, cps):
        out = []
        for cp in cps:
            r = self.resolve(cp)
            if r is None:
                return None
            out += r
        return out

    def lookup(self, name):
        try:
            return ord(self.ucd.lookup(name))
        except KeyError:
            return None

    def by_name(self, u):
        name = self.ucd.name(chr(u), "")
        for rule in (self.latin, self.modifier, self.greek, self.cyrillic, self.kana,
                     self.arrow, self.box, self.enclosed):
            r = rule(u, name)
            if r is not None:
                return r
        return None

    # Latin letters: base letter, digraph or named letter.
    def latin(self, u, name):
        m = re.match(r"^LATIN (CAPITAL|SMALL) (?:LETTER|LIGATURE) (.+)$", name)
        small_capital = False
        if m is None:
            m = re.match(r"^LATIN LETTER (SMALL CAPITAL) (.+)$", name)
            if m is None:
                return None
            small_capital = True
        capital = m.group(1) != "SMALL"
        rest = m.group(2)
        rest = re.sub(r" WITH .*$", "", rest)
        rest = re.sub(r" (BAR|DIGRAPH|LIGATURE)$", "", rest)
        changed = True
        while changed:
            changed = False
            for p in LATIN_PREFIXES:
                if rest.startswith(p):
                    rest = rest[len(p):]
                    changed = True
        if re.fullmatch(r"[A-Z]", rest) or rest in LATIN_DIGRAPHS:
            text = rest.lower()
        elif rest in LATIN_NAMES:
            text = LATIN_NAMES[rest]
        else:
            return None
        if capital or small_capital:
            text = text.upper()
        return self.resolve_text(text)

    def modifier(self, u, name):
        m = re.match(r"^MODIFIER LETTER (SMALL|CAPITAL) (.+)$", name)
        if m is None:
            return None
        base = self.lookup("LATIN %s LETTER %s" % m.groups())
        if base is None and m.group(1) == "CAPITAL":
            base = self.lookup("LATIN LETTER SMALL CAPITAL %s" % m.group(2))
        return None if base is None else self.resolve(base)

    def greek(self, u, name):
        m = re.match(r"^GREEK (CAPITAL|SMALL) LETTER (.+?) WITH .*$", name)
        if m is None:
            return None
        base = self.lookup("GREEK %s LETTER %s" % m.groups())
        return None if base is None else self.resolve(base)

    def cyrillic(self, u, name):
        m = re.match(r"^CYRILLIC (CAPITAL|SMALL) (?:LETTER|LIGATURE) (.+)$", name)
        if m is None:
            return None
        case, rest = m.groups()
        # A letter with a diacritic, hook or descender: its base letter.
        base_name = re.sub(r" WITH .*$", "", rest)
        for q in CYRILLIC_QUALIFIERS:
            if base_name.startswith(q) and base_name not in CYRILLIC_LATIN:
                base_name = base_name[len(q):]
        if base_name != rest:
            base = self.lookup("CYRILLIC %s LETTER %s" % (case, base_name))
            if base is not None and base != u:
                return self.resolve(base)
        latin = CYRILLIC_LATIN.get(rest, CYRILLIC_LATIN.get(base_name))
        if latin is None:
            return None
        if case == "CAPITAL":
            latin = latin[0].upper() + latin[1:]
        return self.resolve_text(latin)

    def kana(self, u, name):
        m = KANA_RE.match(name)
        if m is None:
            return None
        base = self.lookup("%s LETTER %s" % m.groups())
        return None if base is None else self.resolve(base)

    def arrow(self, u, name):
        if not any(lo <= u <= hi for lo, hi in ARROW_BLOCKS):
            return None
        m = re.match(r"^(LEFTWARDS|RIGHTWARDS|UPWARDS|DOWNWARDS|LEFT RIGHT|UP DOWN|"
                     r"NORTH WEST|NORTH EAST|SOUTH EAST|SOUTH WEST|LEFT|RIGHT|UP|DOWN) "
                     r"(.*?)(ARROWS?|HARPOONS?)\b(.*)$", name)
        if m is None:
            return None
        direction, kind, _, rest = m.groups()
        # Arrows that turn, circle, stop at a bar or combine with other signs
        # have no plain counterpart.
        if re.search(r"CLOCKWISE|ZIGZAG|TIP|CORNER|PEDESTAL|SEMICIRCLE|CIRCLE|BAR|WALL|"
                     r"TAIL|TRIANGLE|EQUALS|TILDE|PLUS|MINUS|LESS|GREATER|SUBSET|SUPERSET|"
                     r"THROUGH|ROUND|CURVED|CURVING|DEFLECTED|TURNING|SHAFT|FROM|BELOW|ABOVE|"
                     r"CROSSING|LEFT OF|RIGHT OF|DOTTED|ELLIPSE|GAP|HEAD|TO |RIGHT HALF|"
                     r"LEFT HALF|FULL|QUADRUPLE|PARALLEL|BRACKET| OF |\bAND\b", kind + rest):
            return None
        arrow = dict(ARROW_DIRECTIONS)[direction]
        over = re.match(r"^ OVER (LEFTWARDS|RIGHTWARDS|UPWARDS|DOWNWARDS) (?:ARROW|HARPOON)"
                        r"(?: WITH BARB \w+)?$", rest)
        if over:
            arrow += dict(ARROW_DIRECTIONS)[over.group(1)]
        elif re.search(r"\bOVER\b|\bAND\b", rest):
            return None
        elif m.group(3).endswith("S") and "PAIRED" in kind:
            arrow *= 2
        elif "DOUBLE" in kind and arrow in ("←", "→"):
            arrow = {"←": "<=", "→": "=>"}[arrow]
        elif "TRIPLE" in kind or "DOUBLE" in kind and len(arrow) > 1:
            return None
        if "STROKE" in rest:
            arrow = "!" + arrow
        return self.resolve_text(arrow)

    def box(self, u, name):
        if not name.startswith("BOX DRAWINGS "):
            return None
        words = name[len("BOX DRAWINGS "):].split()
        if any(w in ("ARC", "DIAGONAL") for w in words):
            return None
        arms = set()
        for w in words:
            arms |= set({"UP": "U", "DOWN": "D", "LEFT": "L", "RIGHT": "R",
                         "HORIZONTAL": "LR", "VERTICAL": "UD"}.get(w, ""))
        key = frozenset(arms)
        if key not in BOX_ARMS:
            return None
        # A double line keeps a double line where Big5 has one.
        if "DOUBLE" in words and "SINGLE" not in words and "DASH" not in words \
                and key == frozenset("LR"):
            return self.resolve_text("═")
        return self.resolve_text(BOX_ARMS[key])

    def enclosed(self, u, name):
        # Double-circled and negative circled numbers look like the circled
        # ones Big5 has (1 to 10), or become "(n)".
        m = re.match(r"^(?:DINGBAT )?(?:NEGATIVE |DOUBLE |NEGATIVE SANS-SERIF |SANS-SERIF )*"
                     r"CIRCLED (?:DIGIT|NUMBER) (.+)$", name)
        if m is None:
            return None
        words = ["ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT",
                 "NINE", "TEN", "ELEVEN", "TWELVE", "THIRTEEN", "FOURTEEN", "FIFTEEN",
                 "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN", "TWENTY"]
        if m.group(1) not in words:
            return None
        n = words.index(m.group(1))
        if 1 <= n <= 10:
            return self.resolve(0x2460 + n - 1)
        return self.resolve_text("(%d)" % n)


def build(root, ucd):
    big5 = read_big5_table(root)
    res = Resolver(big5, ucd)
    table = []
    skipped_long = []
    for u in range(0x80, 0x10000):
        if u in big5 or 0xD800 <= u <= 0xDFFF:
            continue
        r = res.resolve(u)
        if r is None:
            continue
        if len(r) > MAX_LEN:
            skipped_long.append(u)
            continue
        table.append((u, tuple(r)))
    verify(table, big5, res)
    return table, skipped_long


def verify(table, big5, res):
    keys = [u for u, _ in table]
    check(keys == sorted(set(keys)), "keys not strictly ascending")
    for u, r in table:
        check(u not in big5 and u >= 0x80, "U+%04X has a Big5 code or is ASCII" % u)
        check(len(r) <= MAX_LEN, "U+%04X: %d characters" % (u, len(r)))
        for c in r:
            check(res.writable(c), "U+%04X: U+%04X is not writable through Big5" % (u, c))
    check(all(u <= 0xFFFF for u in keys), "key beyond the BMP")
    check(len(table) < 1 << 16, "too many entries")
    lookup = dict(table)
    for u, want in TELLING:
        got = lookup.get(ord(u))
        got = None if got is None else "".join(map(chr, got))
        check(got == want, "U+%04X should give %r, gives %r" % (ord(u), want, got))


# Answers the rest of the project relies on (tests, documentation).
TELLING = [
    ("é", "e"), ("ß", "ss"), ("æ", "ae"), ("œ", "oe"), ("ø", "o"), ("ł", "l"), ("þ", "th"),
    ("đ", "d"), ("ħ", "h"), ("ı", "i"), ("ĳ", "ij"), ("ŀ", "l"), ("½", "1/2"), ("²", "2"),
    ("™", "TM"), ("ﬁ", "fi"), ("㎐", "Hz"), ("€", "EUR"), ("ｶ", "カ"), ("ｧ", "ァ"),
    ("А", "A"), ("Б", "B"), ("В", "V"), ("Г", "G"), ("Н", "N"), ("О", "O"), ("П", "P"),
    ("Р", "R"), ("С", "S"), ("Т", "T"), ("ά", "α"), ("Ώ", "Ω"), ("‐", "-"), ("\u00a0", " "),
    ("\u200b", ""),
]


def build_pool(table):
    """Replacement texts stored once each; spans are offset << 4 | length."""
    pool = []
    where = {}
    spans = []
    for _, r in table:
        if r not in where:
            where[r] = len(pool)
            pool += r
        spans.append(where[r] << 4 | len(r))
    check(len(pool) < 1 << 28, "pool too large")
    return pool, spans


def render(table, pool, spans):
    out = []
    w = out.append
    w("// Generated by tools/gen_translit.py from %s (Unicode %s), its "
      "curated tables and %s; do not edit." % (UNICODE_SOURCE, UNICODE_VERSION, BIG5_SOURCE))
    w('#include "translit/translit_table.h"')
    w("")
    w("namespace icv::translit {")
    w("")
    w("extern const size_t entry_count = %d;" % len(table))
    w("")
    w("// Characters with a replacement, ascending.")
    w("extern const uint16_t keys[%d] = {" % len(table))
    for i in range(0, len(table), 12):
        w("    " + " ".join("0x%04X," % u for u, _ in table[i:i + 12]))
    w("};")
    w("")
    w("// Per key: offset of its replacement in pool << 4 | its length.")
    w("extern const uint32_t spans[%d] = {" % len(spans))
    for i in range(0, len(spans), 10):
        w("    " + " ".join("0x%05X," % s for s in spans[i:i + 10]))
    w("};")
    w("")
    w("// Replacement characters.")
    w("extern const uint16_t pool[%d] = {" % len(pool))
    for i in range(0, len(pool), 12):
        w("    " + " ".join("0x%04X," % c for c in pool[i:i + 12]))
    w("};")
    w("")
    w("} // namespace icv::translit")
    return "\n".join(out) + "\n"


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    listing = "--list" in argv[1:]
    if len(args) > 1:
        print("usage: %s [OUTPUT.cpp] [--list]" % argv[0], file=sys.stderr)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = args[0] if args else os.path.join(root, OUTPUT)
    try:
        ucd = UnicodeData(os.path.join(root, UNICODE_SOURCE))
        table, skipped_long = build(root, ucd)
        pool, spans = build_pool(table)
    except DataError as e:
        print("gen_translit.py: data check failed: %s" % e, file=sys.stderr)
        return 1
    if listing:
        for u, r in table:
            text = "".join(map(chr, r)).replace("\n", "\\n")
            print("%04X %s\t%s\t%s" % (u, chr(u) if ucd.category(chr(u))[0] not in "CMZ"
                                       else " ", text, ucd.name(chr(u), "?")))
        for u in skipped_long:
            print("long %04X %s" % (u, ucd.name(chr(u), "?")))
        return 0
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(render(table, pool, spans))
    print("gen_translit.py: %d entries, %d pool characters, all checks passed -> %s"
          % (len(table), len(pool), path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
