// Conversion cases of every module file of the list, in the base module's
// case-table style: one codeset-neutral table (ASCII text, an illegal
// sequence of the source codeset, a character cut off at the end) expanded
// into each module's byte forms, plus cases of reading and of writing each
// Big5 profile (rows marked with the profiles they hold for, so that where
// strict Big5 and code page 950 differ the same bytes stand side by side),
// and cases of the UTF-8 and UCS-2LE readers in bytes.  Every case is
// replayed whole, with the output room cut to every size from one byte up,
// and with the input split at every byte into two calls, the bytes of a
// character cut off by the first part passed again with the second.
#include "module_api.h"

using namespace sib;

namespace {

constexpr size_t FAIL = static_cast<size_t>(-1);
constexpr int IL_HEX = ILLEGAL_REPLACE_HEX, NI_HEX = NON_ID_REPLACE_HEX;
constexpr int IL_RES = ILLEGAL_RESTORE_HEX, NI_RES = NON_ID_RESTORE_HEX;

const char *const MODULE_DIR = SIB_MODULE_DIR;

// Placeholders of the neutral table (private-use code points, which no case
// holds as text): an illegal sequence of the source, the same as IL--hh
// escapes, a character cut off by the end of the input, and a raw byte.
#define ILL U"\U000F0001"
#define ESC U"\U000F0002"
#define CUT U"\U000F0003"
constexpr char32_t RAW0 = 0xF0100;

// Code page 950 has no byte that starts nothing (0x80 and 0xFF are
// characters, the rest leads), so its illegal sequence is a lead with a
// byte that is no trail; its cut-off character has a lead strict Big5 lacks.
// In UCS-4 it is a surrogate.  In UTF-16LE a lone low surrogate is illegal
// whatever follows, and the cut-off character a surrogate pair with half of
// its second unit.  Big5-HKSCS reads 0x80 as a character, the web's big5
// does not; neither reads 0xFF.
bytes illegal_bytes(codeset c) {
    switch (c) {
    case codeset::ucs2le: return raw({0x00, 0xD8});
    case codeset::ucs4: return encode(c, std::u32string(1, char32_t{0xD800}));
    case codeset::utf16le: return raw({0x00, 0xDC});
    case codeset::cp950: return raw({0x81, 0x80});
    case codeset::big5hkscs:
    case codeset::big5web: return raw({0xFF});
    default: return raw({0x80});
    }
}
bytes cut_bytes(codeset c) {
    switch (c) {
    case codeset::ucs2le: return raw({0x41});
    case codeset::utf16le: return raw({0x3D, 0xD8, 0x00});
    case codeset::big5: return raw({0xA4});
    case codeset::cp950:
    case codeset::big5hkscs:
    case codeset::big5web: return raw({0x81});
    case codeset::ucs4: return encode(c, U"A").substr(0, 3);
    case codeset::utf8: break;
    }
    return raw({0xE4, 0xB8});
}

bytes expand(codeset out_cs, codeset source, const std::u32string &pattern) {
    bytes b;
    for (char32_t v : pattern) {
        if (v == ILL[0]) {
            b += illegal_bytes(source);
        } else if (v == CUT[0]) {
            b += cut_bytes(source);
        } else if (v == ESC[0]) {
            static const char d[] = "0123456789ABCDEF";
            for (unsigned char x : illegal_bytes(source))
                b += encode(out_cs, std::u32string(U"IL--") + char32_t(d[x >> 4]) + char32_t(d[x & 15]));
        } else if (v >= RAW0 && v < RAW0 + 256) {
            b += static_cast<char>(v - RAW0);
        } else {
            b += encode(out_cs, std::u32string(1, v));
        }
    }
    return b;
}

struct neutral_case {
    const char *name;
    int flags;
    std::u32string in;
    std::u32string out;
    size_t ret;
    int err;
    std::u32string rest; // input left at the end
};

const std::vector<neutral_case> &neutral_cases() {
    static const std::vector<neutral_case> v = {
        {"ascii", 0, U"Hello, world\n", U"Hello, world\n", 0, 0, U""},
        {"illegal_stops", 0, U"A" ILL U"B", U"A", FAIL, EILSEQ, ILL U"B"},
        {"illegal_discard", ILLEGAL_DISCARD, U"A" ILL U"B", U"AB", 0, 0, U""},
        {"illegal_replace_char", ILLEGAL_REPLACE_CHAR, U"A" ILL U"B", U"A?B", 0, 0, U""},
        {"illegal_hex", IL_HEX, U"A" ILL U"B", U"A" ESC U"B", 0, 0, U""},
        {"illegal_discard_beats_hex", ILLEGAL_DISCARD | IL_HEX, ILL, U"", 0, 0, U""},
        {"illegal_char_beats_hex", ILLEGAL_REPLACE_CHAR | IL_HEX, ILL, U"?", 0, 0, U""},
        {"nonid_flags_leave_illegal", NI_HEX | NON_ID_DISCARD, U"A" ILL, U"A", FAIL, EILSEQ, ILL},
        {"cut_off_at_end", 0, U"A" CUT, U"A", FAIL, EINVAL, CUT},
        {"illegal_flags_keep_einval", ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHAR | IL_HEX, U"A" CUT, U"A", FAIL, EINVAL,
         CUT},
        {"restore_pair", IL_RES, U"IL--A4IL--40", U"\U000F01A4\U000F0140", 0, 0, U""},
        {"restore_between_letters", IL_RES, U"xIL--41y", U"x\U000F0141y", 0, 0, U""},
        {"restore_bad_digit", IL_RES, U"IL--4G", U"IL--4G", 0, 0, U""},
        {"restore_prefix_exact", IL_RES, U"il--41", U"il--41", 0, 0, U""},
        {"restore_ni_needs_its_flag", IL_RES, U"NI--41", U"NI--41", 0, 0, U""},
        {"restore_lower_case_digits", IL_RES, U"IL--4a", U"\U000F014A", 0, 0, U""},
        {"restore_both_prefixes", IL_RES | NI_RES, U"NI--41IL--42", U"\U000F0141\U000F0142", 0, 0, U""},
        {"restore_raw_byte_ff", IL_RES, U"IL--FF", U"\U000F01FF", 0, 0, U""},
        {"restore_at_end_pending", IL_RES, U"IL-", U"", 0, 0, U""},
        {"restore_retries_next_char", IL_RES, U"IIL--41", U"I\U000F0141", 0, 0, U""},
        {"restore_ilil_one_call", IL_RES, U"ILIL--41", U"IL\U000F0141", 0, 0, U""},
        {"restore_then_illegal", IL_RES, U"IL" ILL, U"IL", FAIL, EILSEQ, ILL},
        {"restore_then_illegal_hex", IL_RES | IL_HEX, U"IL" ILL U"B", U"IL" ESC U"B", 0, 0, U""},
        // A character cut off after an escape's beginning may continue it.
        {"restore_then_cut_off", IL_RES, U"IL" CUT, U"", FAIL, EINVAL, CUT},
        {"restore_then_cut_off_not_escape", IL_RES, U"xy" CUT, U"xy", FAIL, EINVAL, CUT},
        {"restore_then_cut_off_hex", IL_RES | IL_HEX, U"IL-" CUT, U"", FAIL, EINVAL, CUT},
        {"escape_of_illegal_restored", IL_HEX | IL_RES, U"IL--80", U"\U000F0180", 0, 0, U""},
    };
    return v;
}

struct conv_case {
    std::string name;
    codeset from, to;
    int flags;
    bytes in, out;
    size_t ret;
    int err;
    size_t left;
};

void PrintTo(const conv_case &c, std::ostream *os) { *os << c.name; }

// A test-name form of the pair: UTF8_BIG5.
std::string tag(codeset from, codeset to) {
    std::string t;
    for (char ch : std::string(codeset_name(from)) + "_" + codeset_name(to))
        if (ch != '-') t += ch;
    return t;
}

// The profiles a row of the Big5 tables holds for.
constexpr unsigned STRICT = 1, CP950 = 2, HKSCS = 4, WEB = 8, ALL = STRICT | CP950 | HKSCS | WEB,
                   NOT_HKSCS = ALL & ~HKSCS;

bool holds_for(unsigned profiles, codeset big5_side) {
    const unsigned bit = big5_side == codeset::cp950       ? CP950
                         : big5_side == codeset::big5hkscs ? HKSCS
                         : big5_side == codeset::big5web   ? WEB
                                                           : STRICT;
    return (profiles & bit) != 0;
}

// A Big5 profile read into either Unicode form: the output given as code
// points.
struct big5_read_case {
    const char *name;
    unsigned profiles;
    int flags;
    bytes in;
    std::u32string out;
    size_t ret;
    int err;
    size_t left;
};

const std::vector<big5_read_case> &big5_read_cases() {
    static const std::vector<big5_read_case> v = {
        {"ascii_del_null", ALL, 0, raw({0x41, 0x7F, 0x00, 0x0A}), std::u32string(U"A\x7F") + U'\0' + U"\n", 0, 0, 0},
        {"table_rows", STRICT, 0,
         raw({0xA2, 0x46, 0xA1, 0x40, 0xA4, 0x40, 0xA1, 0x4E, 0xA4, 0x61, 0xC9, 0x4A, 0xDC, 0xD1, 0xDD, 0xFC, 0xA1,
              0x7E, 0xA1, 0xA1, 0xC7, 0xB1, 0xC6, 0x7E, 0xC9, 0x40, 0xF9, 0xD5, 0xF9, 0xDC, 0xA3, 0xBF, 0xC6, 0xA1}),
         U"\u00A2\u3000\u4E00\uFF64\u5140\uFA0C\u55C0\uFA0D\uFE5A\uFE5B\u0414\u7C72\u4E42\u9F98\u5AFA\u02CB\u30FE", 0,
         0, 0},
        {"lead_before_line_feed_stops", ALL, 0, raw({0x41, 0xA4, 0x0A, 0x42}), U"A", FAIL, EILSEQ, 3},
        // A lead never takes an ASCII byte with it: the byte is read again.
        {"lead_before_ascii_is_one_byte", ALL, IL_HEX, raw({0xA4, 0x0A, 0x42}), U"IL--A4\nB", 0, 0, 0},
        {"quote_and_line_feed_kept", ALL, ILLEGAL_REPLACE_CHAR, raw({0x41, 0xA4, 0x22, 0x78, 0xA4, 0x0A, 0x42}),
         U"A?\"x?\nB", 0, 0, 0},
        {"ascii_after_lead_dropped_lead_only", STRICT, ILLEGAL_DISCARD, raw({0xA4, 0x3C, 0xA1, 0x5A, 0xFA, 0x40}),
         U"<Z@", 0, 0, 0},
        {"bad_trail_replaced_by_kind", ALL, ILLEGAL_REPLACE_CHAR, raw({0xA4, 0x7F, 0xA4, 0xFF}), U"?\x7F?", 0, 0, 0},
        {"non_leads_one_byte", STRICT, IL_HEX, raw({0x80, 0xA0, 0xFF, 0x41}), U"IL--80IL--A0IL--FFA", 0, 0, 0},
        {"non_lead_stops", STRICT, 0, raw({0x41, 0xA0, 0xA4, 0x40}), U"A", FAIL, EILSEQ, 3},
        {"lone_lead_at_end", ALL, 0, raw({0x41, 0xA4}), U"A", FAIL, EINVAL, 1},
        {"lone_lead_at_end_with_flags", ALL, ILLEGAL_DISCARD | IL_HEX, raw({0xFE}), U"", FAIL, EINVAL, 1},
        {"absent_codes_illegal", STRICT, 0, raw({0xA1, 0x5A}), U"", FAIL, EILSEQ, 2},
        {"absent_code_ascii_trail_hex", STRICT, IL_HEX, raw({0xA1, 0x5A, 0xA3, 0x44}), U"IL--A1Z\u0391", 0, 0, 0},
        {"absent_codes_hex", STRICT, IL_HEX,
         raw({0xA1, 0xC3, 0xA3, 0xE1, 0xC8, 0xFE, 0xF9, 0xDD, 0xFA, 0x40, 0xFE, 0xFE}),
         U"IL--A1IL--C3IL--A3IL--E1IL--C8IL--FEIL--F9IL--DDIL--FA@IL--FEIL--FE", 0, 0, 0},
        {"absent_codes_discarded", STRICT, ILLEGAL_DISCARD, raw({0xA2, 0xCC, 0xA4, 0x40}), U"\u4E00", 0, 0, 0},
        {"nonid_flags_change_nothing", ALL, NON_ID_DISCARD | NI_HEX, raw({0xA4, 0x40, 0xA1, 0x40}), U"\u4E00\u3000", 0,
         0, 0},
        {"restore_into_unicode", ALL, IL_RES, raw({'I', 'L', '-', '-', 'E', '9', 0xA4, 0x40}), U"\U000F01E9\u4E00", 0,
         0, 0},
        // The same bytes in each profile (code page 950 as ICU's
        // windows-950-2000 reads it): codes strict Big5 lacks, its
        // leads from 0x81, the single bytes 0x80 and 0xFF ...
        {"cp950_codes", STRICT, IL_HEX,
         raw({0xA3, 0xE1, 0xF9, 0xF9, 0xF9, 0xFE, 0x81, 0x40, 0x80, 0xFF, 0xA2, 0xCC, 0xFA, 0x40, 0x81, 0xA1, 0x40}),
         U"IL--A3IL--E1IL--F9IL--F9IL--F9IL--FEIL--81@IL--80IL--FFIL--A2IL--CCIL--FA@IL--81\u3000", 0, 0, 0},
        {"cp950_codes", CP950, IL_HEX,
         raw({0xA3, 0xE1, 0xF9, 0xF9, 0xF9, 0xFE, 0x81, 0x40, 0x80, 0xFF, 0xA2, 0xCC, 0xFA, 0x40, 0x81, 0xA1, 0x40}),
         U"\u20AC\u2550\u2593\uEEB8\u0080\uF8F8\u5341\uE000\uEEF7@", 0, 0, 0},
        // ... and codes both have, as different characters.
        {"variant_codes", STRICT, 0, raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xC6, 0xA1, 0xA2, 0x46, 0xA2, 0x41}),
         U"\u2022\uFF64\u203E\u30FE\u00A2\uFF0F", 0, 0, 0},
        {"variant_codes", CP950, 0, raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xC6, 0xA1, 0xA2, 0x46, 0xA2, 0x41}),
         U"\u2027\uFE51\u00AF\uF6B1\uFFE0\u2215", 0, 0, 0},
        // Code page 950 alone.  The codes read only: each character is
        // written as another code (see the writing cases).
        {"decode_only_codes", CP950, 0, raw({0xA2, 0xA4, 0xA2, 0xA5, 0xA2, 0xA6, 0xA2, 0xA7, 0xA2, 0xCC,
                                             0xA2, 0xCE, 0xF9, 0xFA, 0xF9, 0xFB, 0xF9, 0xFC, 0xF9, 0xFD}),
         U"\u2550\u255E\u256A\u2561\u5341\u5345\u256D\u256E\u2570\u256F", 0, 0, 0},
        // The user-defined areas, first and last code of each, in private use.
        {"user_defined_area_edges", CP950, 0,
         raw({0xFA, 0x40, 0xFE, 0xFE, 0x8E, 0x40, 0xA0, 0xFE, 0x81, 0x40, 0x8D, 0xFE, 0xC6, 0xA1, 0xC8, 0xFE}),
         U"\uE000\uE310\uE311\uEEB7\uEEB8\uF6B0\uF6B1\uF848", 0, 0, 0},
        {"single_bytes_among_codes", CP950, 0, raw({0x80, 0xA4, 0x40, 0xFF, 0x41, 0x80, 0x80, 0xFF, 0xFF}),
         U"\u0080\u4E00\uF8F8A\u0080\u0080\uF8F8\uF8F8", 0, 0, 0},
        // A lead strict Big5 lacks never takes an ASCII byte with it either,
        // whether the byte is a trail elsewhere or not.
        {"low_lead_before_ascii_is_one_byte", CP950, IL_HEX,
         raw({0x81, 0x0A, 0x8E, 0x22, 0xA0, 0x3C, 0xFE, 0x7F, 0x81, 0x00, 0x42}),
         U"IL--81\nIL--8E\"IL--A0<IL--FE\x7FIL--81" + std::u32string(1, U'\0') + U"B", 0, 0, 0},
        {"low_lead_before_line_feed_stops", CP950, 0, raw({0x41, 0x81, 0x0A, 0x42}), U"A", FAIL, EILSEQ, 3},
        // With a non-ASCII byte that is no trail, or a trail of no code, a
        // lead is one sequence of two bytes.
        {"lead_before_non_trail_is_two_bytes", CP950, IL_HEX,
         raw({0x81, 0x80, 0xA0, 0xA0, 0xA3, 0xC0, 0xA3, 0xFE, 0x41}),
         U"IL--81IL--80IL--A0IL--A0IL--A3IL--C0IL--A3IL--FEA", 0, 0, 0},
        // Also before 0xFF, a character of its own here (ICU takes the lead
        // alone and reads U+F8F8).
        {"lead_before_ff_is_two_bytes", CP950, IL_HEX, raw({0xFE, 0xFF, 0xFF}), U"IL--FEIL--FF\uF8F8", 0, 0, 0},
        {"illegal_replaced_by_kind", CP950, ILLEGAL_REPLACE_CHAR,
         raw({0x41, 0x81, 0x22, 0x78, 0x8E, 0x0A, 0xA3, 0xC0, 0x81, 0x80, 0x42}), U"A?\"x?\n??B", 0, 0, 0},
        {"illegal_discarded", CP950, ILLEGAL_DISCARD, raw({0x81, 0x3C, 0xA3, 0xC0, 0x81, 0x80, 0x5A, 0xFF}),
         U"<Z\uF8F8", 0, 0, 0},
        // Big5-HKSCS:2008 (the C library's) and the web's big5 (encoding_rs's):
        // the codes where the variants disagree ...
        {"variant_codes", HKSCS, 0, raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xC6, 0xA1, 0xA2, 0x46, 0xA2, 0x41}),
         U"\u2022\uFF64\u203E\u2460\u00A2\uFF0F", 0, 0, 0},
        {"variant_codes", WEB, 0, raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xC6, 0xA1, 0xA2, 0x46, 0xA2, 0x41}),
         U"\u2027\uFE51\u00AF\u2460\uFFE0\u2215", 0, 0, 0},
        {"hong_kong_codes", HKSCS, IL_HEX,
         raw({0xF9, 0xF9, 0xF9, 0xFE, 0x87, 0x40, 0xFE, 0xFE, 0x8B, 0xF8, 0xA2, 0xA4, 0xA3, 0xE1, 0xA2, 0xCC, 0x8E,
              0x69}),
         U"\u2550\uFFED\u43F0\u79D4\uF907\u2550IL--A3IL--E1IL--A2IL--CCIL--8Ei", 0, 0, 0},
        {"hong_kong_codes", WEB, IL_HEX,
         raw({0xF9, 0xF9, 0xF9, 0xFE, 0x87, 0x40, 0xFE, 0xFE, 0x8B, 0xF8, 0xA2, 0xA4, 0xA3, 0xE1, 0xA2, 0xCC, 0x8E,
              0x69}),
         U"\u2550\uFFED\u43F0\u79D4\uF907\u2550\u20AC\u5341\u7BB8", 0, 0, 0},
        // ... the four codes that stand for two characters, beside the codes
        // of their first characters alone ...
        {"two_character_codes", HKSCS | WEB, 0,
         raw({0x88, 0x62, 0x88, 0x64, 0x41, 0x88, 0xA3, 0x88, 0xA5, 0x88, 0x66, 0x88, 0xA7, 0x88, 0x62}),
         U"\u00CA\u0304\u00CA\u030CA\u00EA\u0304\u00EA\u030C\u00CA\u00EA\u00CA\u0304", 0, 0, 0},
        {"two_character_code_then_illegal", HKSCS | WEB, 0, raw({0x88, 0x62, 0xFF}), U"\u00CA\u0304", FAIL, EILSEQ, 1},
        // ... the leads below the first code's (0x81-0x86), which take an
        // ASCII byte with them as little as any lead, and the byte 0x80, a
        // character of Big5-HKSCS only.
        {"low_leads_without_codes", HKSCS | WEB, IL_HEX, raw({0x81, 0x41, 0x86, 0x7E, 0x86, 0xA1, 0x41}),
         U"IL--81AIL--86~IL--86IL--A1A", 0, 0, 0},
        {"single_byte_80", HKSCS, IL_HEX, raw({0x80, 0x41, 0xFF}), U"\u0080AIL--FF", 0, 0, 0},
        {"single_byte_80", WEB, IL_HEX, raw({0x80, 0x41, 0xFF}), U"IL--80AIL--FF", 0, 0, 0},
    };
    return v;
}

// Codes of characters beyond the BMP read into each Unicode form: UTF-8,
// UTF-16LE and UCS-4 write them (out_utf8 gives the characters), UCS-2LE
// has none (non-identical, as any character a target lacks, never cut to
// 16 bits).
struct beyond_bmp_read_case {
    const char *name;
    unsigned profiles;
    int flags;
    bytes in;
    std::u32string out_utf8, out_ucs2le;
    size_t ret_ucs2le;
};

const std::vector<beyond_bmp_read_case> &beyond_bmp_read_cases() {
    static const std::vector<beyond_bmp_read_case> v = {
        {"beyond_bmp", HKSCS | WEB, 0, raw({0xC8, 0xA4, 0x41, 0x87, 0x45, 0xA4, 0x40, 0xFE, 0xFD}),
         U"\U00027607A\U00027267\u4E00\U0002910D", U"?A?\u4E00?", 6},
        {"beyond_bmp_hex", HKSCS | WEB, NI_HEX, raw({0xC8, 0xA4, 0x88, 0x62}), U"\U00027607\u00CA\u0304",
         U"NI--C8NI--A4\u00CA\u0304", 2},
        {"beyond_bmp_discarded", HKSCS | WEB, NON_ID_DISCARD, raw({0x41, 0xC8, 0xA4, 0x42}), U"A\U00027607B", U"AB", 2},
    };
    return v;
}

// A Unicode text written as a Big5 profile, from either Unicode form; the
// result is the count of the non-identical characters' source bytes.
struct big5_write_case {
    const char *name;
    unsigned profiles;
    int flags;
    std::u32string in;
    bytes out;
    std::u32string nonid; // the characters counted
};

const std::vector<big5_write_case> &big5_write_cases() {
    static const std::vector<big5_write_case> v = {
        // Characters of one profile and not the other: in code page 950
        // none of strict Big5's that follow is taken (ICU's windows-950-2000
        // writes the first four only as fallbacks), and U+2550 has a code of
        // its own ...
        {"strict_codes", STRICT, 0, U"\u2022\uFF64\u203E\u00A2\u30FE\u2550",
         raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xA2, 0x46, 0xC6, 0xA1, 0xA2, 0xA4}), U""},
        {"strict_codes", CP950, 0, U"\u2022\uFF64\u203E\u00A2\u30FE\u2550", "?????\xF9\xF9",
         U"\u2022\uFF64\u203E\u00A2\u30FE"},
        // ... and strict Big5 has none of these.
        {"cp950_codes", STRICT, 0, U"\u2027\uFE51\u00AF\uF6B1\uFFE0\u20AC\u2593\uE000\uEEB8\u0080\uF8F8", "???????????",
         U"\u2027\uFE51\u00AF\uF6B1\uFFE0\u20AC\u2593\uE000\uEEB8\u0080\uF8F8"},
        {"cp950_codes", CP950, 0, U"\u2027\uFE51\u00AF\uF6B1\uFFE0\u20AC\u2593\uE000\uEEB8\u0080\uF8F8",
         raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0xC6, 0xA1, 0xA2, 0x46,
              0xA3, 0xE1, 0xF9, 0xFE, 0xFA, 0x40, 0x81, 0x40, 0x80, 0xFF}),
         U""},
        // The characters of the codes read only, written as their round-trip
        // codes.
        {"decode_only_written_back", CP950, 0, U"\u2550\u255E\u256A\u2561\u5341\u5345\u256D\u256E\u2570\u256F",
         raw({0xF9, 0xF9, 0xF9, 0xE9, 0xF9, 0xEA, 0xF9, 0xEB, 0xA4, 0x51,
              0xA4, 0xCA, 0xA2, 0x7E, 0xA2, 0xA1, 0xA2, 0xA2, 0xA2, 0xA3}),
         U""},
        {"user_defined_area_edges", CP950, 0, U"\uE000\uE310\uE311\uEEB7\uEEB8\uF6B0\uF6B1\uF848",
         raw({0xFA, 0x40, 0xFE, 0xFE, 0x8E, 0x40, 0xA0, 0xFE, 0x81, 0x40, 0x8D, 0xFE, 0xC6, 0xA1, 0xC8, 0xFE}), U""},
        {"private_use_beyond_the_areas", CP950, 0, U"\uF849\uF8F7\uF8F9\uF8FF", "????", U"\uF849\uF8F7\uF8F9\uF8FF"},
        // The single bytes between ASCII and double-byte codes, as the
        // plain runs leave them to the step.
        {"single_bytes_among_codes", CP950, 0, U"a\u0080b\uF8F8\u4E00\u0080\u0080\uF8F8",
         raw({0x61, 0x80, 0x62, 0xFF, 0xA4, 0x40, 0x80, 0x80, 0xFF}), U""},
        {"single_bytes_around_a_dropped_character", CP950, NON_ID_DISCARD, U"\u0080\u00E9\uF8F8", "\x80\xFF",
         U"\u00E9"},
        // ICU's single-byte fallbacks are not taken either (Big5-HKSCS has
        // two of the characters).
        {"single_byte_fallbacks_not_taken", NOT_HKSCS, 0, U"\u00A1\u00C0\u00DF\u00E9", "????",
         U"\u00A1\u00C0\u00DF\u00E9"},
        {"single_byte_fallbacks_not_taken", HKSCS, 0, U"\u00A1\u00C0\u00DF\u00E9", "?\x88\x59?\x88\x6D",
         U"\u00A1\u00DF"},
        // Big5-HKSCS:2008 and the web's big5: where they and the others
        // disagree ...
        {"variant_codes", HKSCS, 0, U"\u2022\uFF64\u203E\u2027\u20AC\u43F0\u0080",
         raw({0xA1, 0x45, 0xA1, 0x4E, 0xA1, 0xC2, 0x3F, 0x3F, 0x87, 0x40, 0x80}), U"\u2027\u20AC"},
        {"variant_codes", WEB, 0, U"\u2022\uFF64\u203E\u2027\u20AC\u43F0\u0080",
         raw({0x3F, 0x3F, 0x3F, 0xA1, 0x45, 0xA3, 0xE1, 0x3F, 0x3F}), U"\u2022\uFF64\u203E\u43F0\u0080"},
        // ... the characters of two codes, written as the C library and the
        // web's encoder write them (the web's: the later code for the first
        // six, the first for the others) ...
        {"characters_of_two_codes", HKSCS, 0, U"\u2550\u255E\u2561\u256A\u5341\u5345\u256D",
         raw({0xF9, 0xF9, 0xF9, 0xE9, 0xF9, 0xEB, 0xF9, 0xEA, 0xA4, 0x51, 0xA4, 0xCA, 0xF9, 0xFA}), U""},
        {"characters_of_two_codes", WEB, 0, U"\u2550\u255E\u2561\u256A\u5341\u5345\u256D",
         raw({0xF9, 0xF9, 0xF9, 0xE9, 0xF9, 0xEB, 0xF9, 0xEA, 0xA4, 0x51, 0xA4, 0xCA, 0xA2, 0x7E}), U""},
        // ... and the two-character codes: composed from their two
        // characters, the first alone written as its own code, whatever
        // follows, and held at the end of the input until more comes (a
        // flush writes it: see TwoCharacterCodes) ...
        {"two_character_codes", HKSCS, 0, U"\u00CA\u0304\u00CA\u030CA\u00EA\u0304\u00EA\u030C",
         raw({0x88, 0x62, 0x88, 0x64, 0x41, 0x88, 0xA3, 0x88, 0xA5}), U""},
        {"first_characters_alone", HKSCS, 0, U"\u00CAA\u00EA\u4E00\u00CA\u00CA\u0304\u00EA\u00DF\u0304\u00CA",
         raw({0x88, 0x66, 0x41, 0x88, 0xA7, 0xA4, 0x40, 0x88, 0x66, 0x88, 0x62, 0x88, 0xA7, 0x3F, 0x3F}),
         U"\u00DF\u0304"},
        {"first_character_before_dropped", HKSCS, NON_ID_DISCARD, U"\u00CA\u00DF\u0304\u00EA\u030C",
         raw({0x88, 0x66, 0x88, 0xA5}), U"\u00DF\u0304"},
        {"sequence_hex_renders_both", HKSCS, NI_HEX, U"\u00CA\u0304", raw({0x88, 0x62}), U""},
        // ... which the web's encoder never writes (their codes' lead is
        // below 0xA1).
        {"two_character_codes", WEB, 0, U"\u00CA\u0304\u00EA", "???", U"\u00CA\u0304\u00EA"},
    };
    return v;
}

// Cases of a Unicode reader in bytes, writing the profiles marked.
struct unicode_read_case {
    const char *name;
    unsigned profiles;
    int flags;
    bytes in, out;
    size_t ret;
    int err;
    size_t left;
};

// Cases of the modules writing a Big5 profile from UTF-8.
const std::vector<unicode_read_case> utf8_big5_cases() {
    auto u = [](const std::u32string &s) { return encode(codeset::utf8, s); };
    std::vector<unicode_read_case> v = {
        {"typical_call", NOT_HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x3F, 0x3F}), 6, 0, 0},
        {"typical_call", HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x88, 0x6D, 0x3F}), 4, 0, 0},
        {"table_rows", STRICT, 0, u(U"\u00A2\u3000\u4E00\uFF64\u5140\uFA0C\u55C0\uFA0D"),
         raw({0xA2, 0x46, 0xA1, 0x40, 0xA4, 0x40, 0xA1, 0x4E, 0xA4, 0x61, 0xC9, 0x4A, 0xDC, 0xD1, 0xDD, 0xFC}), 0, 0,
         0},
        {"unmappable_counts_bytes", STRICT, 0, u(U"\u0080\u20AC\U00010000\U0010FFFF\uFFFE"), "?????", 2 + 3 + 4 + 4 + 3,
         0, 0},
        {"beyond_bmp_hex_per_byte", ALL, NI_HEX, u(U"\U0001F600"), "NI--F0NI--9FNI--98NI--80", 4, 0, 0},
        {"beyond_bmp_discarded", ALL, NON_ID_DISCARD, u(U"a\U0001F600b"), "ab", 4, 0, 0},
        {"bom_dropped_anywhere", ALL, 0, raw({0xEF, 0xBB, 0xBF, 0x41, 0xEF, 0xBB, 0xBF, 0x42}), "AB", 0, 0, 0},
        {"bom_is_no_problem", ALL, IL_HEX | NI_HEX, raw({0xEF, 0xBB, 0xBF}), "", 0, 0, 0},
        {"subpart_of_two_is_one_sequence", ALL, ILLEGAL_REPLACE_CHAR, raw({0xE4, 0xB8, 0x41}), "?A", 0, 0, 0},
        {"broken_second_byte_is_two_sequences", ALL, ILLEGAL_REPLACE_CHAR, raw({0xE0, 0x80, 0x41}), "??A", 0, 0, 0},
        {"surrogate_three_sequences", ALL, ILLEGAL_REPLACE_CHAR, raw({0xED, 0xA0, 0x80}), "???", 0, 0, 0},
        {"above_10ffff", ALL, IL_HEX, raw({0xF4, 0x90, 0x80, 0x80}), "IL--F4IL--90IL--80IL--80", 0, 0, 0},
        {"overlong_and_stray", ALL, IL_HEX, raw({0xC0, 0xAF, 0xBF}), "IL--C0IL--AFIL--BF", 0, 0, 0},
        {"subpart_hex_renders_its_bytes", ALL, IL_HEX, raw({0xF0, 0x9F, 0x98, 0x41}), "IL--F0IL--9FIL--98A", 0, 0, 0},
        {"illegal_stops_at_subpart", ALL, 0, raw({0x41, 0xF0, 0x9F, 0x41}), "A", FAIL, EILSEQ, 3},
        {"cut_off_four_bytes", ALL, 0, raw({0x41, 0xF0, 0x9F, 0x98}), "A", FAIL, EINVAL, 3},
        {"unmappable_then_illegal", NOT_HKSCS, 0, raw({0xC3, 0xA9, 0x80}), "?", FAIL, EILSEQ, 1},
        {"unmappable_then_illegal", HKSCS, 0, raw({0xC3, 0x9F, 0x80}), "?", FAIL, EILSEQ, 1},
        // Characters beyond the BMP of Big5-HKSCS and of the web's big5 (which
        // writes only those whose code has a lead from 0xA1) ...
        {"beyond_bmp_written", HKSCS, 0, u(U"\U00027607\U00020021\U00027267\U0002910D"),
         raw({0xC8, 0xA4, 0x9C, 0x71, 0x87, 0x45, 0xFE, 0xFD}), 0, 0, 0},
        {"beyond_bmp_written", WEB, 0, u(U"\U00027607\U00020021\U00027267\U0002910D"),
         raw({0xC8, 0xA4, 0x3F, 0x3F, 0xFE, 0xFD}), 8, 0, 0},
        // ... and a first character of a two-character code before illegal
        // input, or cut off: written alone, or held with the cut-off bytes.
        {"first_character_then_illegal", HKSCS, 0, raw({0xC3, 0x8A, 0x80}), raw({0x88, 0x66}), FAIL, EILSEQ, 1},
        {"first_character_then_cut_off", HKSCS, 0, raw({0xC3, 0x8A, 0xCC}), "", FAIL, EINVAL, 1},
        {"first_character_then_mark", HKSCS, 0, raw({0xC3, 0x8A, 0xEF, 0xBB, 0xBF, 0xCC, 0x84}),
         raw({0x88, 0x66, 0x3F}), 2, 0, 0},
        {"unmappable_counts_bytes", CP950, 0, u(U"\u00A2\u2022\U00010000\U0010FFFF\uFFFE"), "?????", 2 + 3 + 4 + 4 + 3,
         0, 0},
    };
    return v;
}

// Cases of the modules writing a Big5 profile from UTF-16LE: pairs, lone
// and reversed surrogates, a pair cut off by the end, the marks.
const std::vector<unicode_read_case> utf16le_big5_cases() {
    auto u = [](const std::u32string &s) { return encode(codeset::utf16le, s); };
    return {
        {"typical_call", NOT_HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x3F, 0x3F}), 2 + 4, 0, 0},
        {"typical_call", HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x88, 0x6D, 0x3F}), 4, 0, 0},
        {"beyond_bmp_written", HKSCS | WEB, 0, u(U"\U00027607\U0002910D"), raw({0xC8, 0xA4, 0xFE, 0xFD}), 0, 0, 0},
        {"pair_is_one_character", ALL, NI_HEX, raw({0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}), "NI--3DNI--D8NI--00NI--DEA",
         4, 0, 0},
        {"pairs_at_both_ends", ALL, NON_ID_DISCARD, u(U"\U00010000\u4E00\U0010FFFF"), raw({0xA4, 0x40}), 8, 0, 0},
        {"unmappable_counts_bytes", STRICT, 0, u(U"\u00E9\u20AC\U00020000\uFFFE\uFFFF"), "?????", 2 + 2 + 4 + 2 + 2, 0,
         0},
        {"unmappable_counts_bytes", CP950, 0, u(U"\u00E9\u2022\U00020000"), "???", 2 + 2 + 4, 0, 0},
        // A high surrogate before anything but a low one, and a low one
        // alone or first, are each one illegal unit; what follows is read
        // again.
        {"lone_high_before_ascii", ALL, IL_HEX, raw({0x00, 0xD8, 0x41, 0x00}), "IL--00IL--D8A", 0, 0, 0},
        {"reversed_pair", ALL, IL_HEX, raw({0x00, 0xDE, 0x3D, 0xD8, 0x42, 0x00}), "IL--00IL--DEIL--3DIL--D8B", 0, 0, 0},
        {"high_high_low", ALL, ILLEGAL_REPLACE_CHAR, raw({0x00, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), "??", 4, 0, 0},
        {"lone_high_stops", ALL, 0, raw({0x41, 0x00, 0xFF, 0xDB, 0x00, 0x4E}), "A", FAIL, EILSEQ, 4},
        {"lone_high_before_mark", ALL, ILLEGAL_DISCARD, raw({0x00, 0xD8, 0xFF, 0xFE, 0x41, 0x00}), "A", 0, 0, 0},
        // A pair cut off by the end: nothing of it consumed, whatever the flags.
        {"cut_off_pair", ALL, 0, raw({0x41, 0x00, 0x3D, 0xD8}), "A", FAIL, EINVAL, 2},
        {"cut_off_pair_three_bytes", ALL, ILLEGAL_DISCARD | IL_HEX, raw({0x41, 0x00, 0x3D, 0xD8, 0x00}), "A", FAIL,
         EINVAL, 3},
        {"mark_dropped_anywhere", ALL, 0, raw({0xFF, 0xFE, 0x41, 0x00, 0xFF, 0xFE, 0x42, 0x00}), "AB", 0, 0, 0},
        {"mark_is_no_problem", ALL, IL_HEX | NI_HEX, raw({0xFF, 0xFE}), "", 0, 0, 0},
        // FE FF is U+FFFE, a character like any other (Big5 lacks it).
        {"reversed_mark_is_a_character", ALL, NI_HEX, raw({0xFE, 0xFF}), "NI--FENI--FF", 2, 0, 0},
    };
}

const std::vector<unicode_read_case> ucs2le_big5_cases() {
    return {
        {"surrogate_pair_is_two_illegal", ALL, IL_HEX, raw({0x3D, 0xD8, 0x00, 0xDE}), "IL--3DIL--D8IL--00IL--DE", 0, 0,
         0},
        {"unmappable_counts_bytes", STRICT, 0, encode(codeset::ucs2le, U"\u00E9\u20AC"), "??", 4, 0, 0},
        {"unmappable_counts_bytes", CP950, 0, encode(codeset::ucs2le, U"\u00E9\u2022"), "??", 4, 0, 0},
        {"first_character_then_illegal", HKSCS, 0, raw({0xCA, 0x00, 0x00, 0xD8}), raw({0x88, 0x66}), FAIL, EILSEQ, 2},
        {"first_character_then_cut_off", HKSCS, 0, raw({0xCA, 0x00, 0x04}), "", FAIL, EINVAL, 1},
    };
}

// Cases of the modules writing a Big5 profile from UCS-4 (host order).
const std::vector<unicode_read_case> ucs4_big5_cases() {
    auto u = [](const std::u32string &s) { return encode(codeset::ucs4, s); };
    auto one = [&](uint32_t v) { return u(std::u32string(1, static_cast<char32_t>(v))); };
    return {
        {"typical_call", NOT_HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x3F, 0x3F}), 8, 0, 0},
        {"typical_call", HKSCS, 0, u(U"A\u4E00\u00E9\U0001F600"), raw({0x41, 0xA4, 0x40, 0x88, 0x6D, 0x3F}), 4, 0, 0},
        // Noncharacters are characters Big5 lacks; the mark stands for none.
        {"unmappable_counts_bytes", STRICT, 0, u(U"\u20AC\U00010000\U0010FFFF\uFFFE\uFFFF"), "?????", 20, 0, 0},
        {"mark_dropped_anywhere", ALL, IL_HEX | NI_HEX, u(U"\uFEFFA\uFEFF"), "A", 0, 0, 0},
        {"beyond_bmp_hex_per_byte", ALL, NI_HEX, u(U"\U0001F600"), "NI--00NI--F6NI--01NI--00", 4, 0, 0},
        {"surrogates_and_beyond_unicode_illegal", ALL, ILLEGAL_REPLACE_CHAR,
         one(0xDFFF) + one(0x110000) + one(0xFFFFFFFF) + one(0xFFFF0000) + u(U"B"), "????B", 0, 0, 0},
        {"beyond_unicode_stops", ALL, 0, u(U"A") + one(0x110000), "A", FAIL, EILSEQ, 4},
        {"cut_off_three_bytes", ALL, 0, u(U"A") + u(U"\u4E00").substr(0, 3), "A", FAIL, EINVAL, 3},
    };
}

std::vector<conv_case> all_cases() {
    std::vector<conv_case> v;
    for (auto [from, to] : listed_modules()) {
        const std::string pair = tag(from, to) + "_";
        for (const neutral_case &n : neutral_cases())
            v.push_back({pair + n.name, from, to, n.flags, expand(from, from, n.in), expand(to, from, n.out), n.ret,
                         n.err, expand(from, from, n.rest).size()});
        if (is_big5(from)) {
            for (const big5_read_case &c : big5_read_cases())
                if (holds_for(c.profiles, from))
                    v.push_back(
                        {pair + c.name, from, to, c.flags, c.in, expand(to, from, c.out), c.ret, c.err, c.left});
            for (const beyond_bmp_read_case &c : beyond_bmp_read_cases())
                if (holds_for(c.profiles, from)) {
                    const bool whole = to != codeset::ucs2le;
                    v.push_back({pair + c.name, from, to, c.flags, c.in,
                                 expand(to, from, whole ? c.out_utf8 : c.out_ucs2le), whole ? 0 : c.ret_ucs2le, 0, 0});
                }
        }
        if (!is_big5(to)) continue;
        for (const big5_write_case &c : big5_write_cases())
            if (holds_for(c.profiles, to))
                v.push_back(
                    {pair + c.name, from, to, c.flags, encode(from, c.in), c.out, encode(from, c.nonid).size(), 0, 0});
        for (const unicode_read_case &c : from == codeset::utf8      ? utf8_big5_cases()
                                          : from == codeset::ucs4    ? ucs4_big5_cases()
                                          : from == codeset::utf16le ? utf16le_big5_cases()
                                                                     : ucs2le_big5_cases())
            if (holds_for(c.profiles, to))
                v.push_back({pair + c.name, from, to, c.flags, c.in, c.out, c.ret, c.err, c.left});
    }
    return v;
}

class ModuleCase : public ::testing::TestWithParam<conv_case> {};

TEST_P(ModuleCase, Whole) {
    const conv_case &c = GetParam();
    handle h(load(MODULE_DIR, c.from, c.to), c.flags);
    const call r = convert(h, c.in, c.out.size() + 64);
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.err, c.ret == FAIL ? c.err : 0);
    EXPECT_EQ(c.in.size() - r.used, c.left);
}

TEST_P(ModuleCase, EveryOutputRoom) {
    const conv_case &c = GetParam();
    for (size_t room = 1; room <= c.out.size() + 1; ++room) {
        handle h(load(MODULE_DIR, c.from, c.to), c.flags);
        const outcome o = convert_in_rooms(h, c.in, room);
        SCOPED_TRACE("room " + std::to_string(room));
        EXPECT_FALSE(o.overrun);
        EXPECT_EQ(hex(o.out), hex(c.out));
        EXPECT_EQ(o.status, c.ret == FAIL ? c.err : 0);
        EXPECT_EQ(o.in_left, c.left);
    }
}

// A call's count is lost when it fails (E2BIG, EINVAL), so only the whole
// replay checks it.  Escape characters pending across calls are written as
// text when the next call does not continue them, so cases with restore
// flags are not split.
class SplitCase : public ::testing::TestWithParam<conv_case> {};

TEST_P(SplitCase, InputSplitAtEveryByte) {
    const conv_case &c = GetParam();
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
        handle h(load(MODULE_DIR, c.from, c.to), c.flags);
        SCOPED_TRACE("cut " + std::to_string(cut));
        const outcome o = convert_split(h, c.in, cut);
        EXPECT_FALSE(o.overrun);
        EXPECT_EQ(hex(o.out), hex(c.out));
        EXPECT_EQ(o.status, c.ret == FAIL ? c.err : 0);
        EXPECT_EQ(o.in_left, c.left);
    }
}

std::vector<conv_case> split_cases() {
    std::vector<conv_case> v;
    for (const conv_case &c : all_cases())
        if ((c.flags & (IL_RES | NI_RES)) == 0) v.push_back(c);
    return v;
}

std::vector<conv_case> restore_cases() {
    std::vector<conv_case> v;
    for (const conv_case &c : all_cases())
        if ((c.flags & (IL_RES | NI_RES)) != 0) v.push_back(c);
    return v;
}

// Where the character holding byte `cut` begins, as the source reads it
// (for the inputs of these tables).
size_t boundary_before(codeset from, const bytes &in, size_t cut) {
    size_t pos = 0;
    for (;;) {
        const unsigned b = static_cast<unsigned char>(in[pos]);
        size_t len = 1;
        if (from == codeset::ucs2le || from == codeset::ucs4) {
            len = from == codeset::ucs4 ? 4 : 2;
        } else if (from == codeset::utf16le) {
            // A high surrogate takes a low one after it.
            const auto unit = [&](size_t at) {
                return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
            };
            len = 2;
            if (pos + 4 <= in.size() && unit(pos) >= 0xD800 && unit(pos) <= 0xDBFF && unit(pos + 2) >= 0xDC00 &&
                unit(pos + 2) <= 0xDFFF)
                len = 4;
        } else if (is_big5(from)) {
            // A lead takes the next byte unless that is ASCII and no trail.
            const unsigned lead_min = from == codeset::big5 ? 0xA1 : 0x81;
            if (b >= lead_min && b <= 0xFE && pos + 1 < in.size()) {
                const unsigned n = static_cast<unsigned char>(in[pos + 1]);
                len = n >= 0x80 || (n >= 0x40 && n <= 0x7E) ? 2 : 1;
            }
        } else if (b >= 0xC2 && b <= 0xF4) {
            const size_t want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            while (len < want && pos + len < in.size() && (static_cast<unsigned char>(in[pos + len]) & 0xC0) == 0x80)
                ++len;
        }
        if (pos + len > cut) return pos;
        pos += len;
    }
}

// With restore flags, an escape fragment pending at a cut can change the
// output (written as text when the next call does not continue it), so a
// cut inside a character is compared with the cut at the boundary before
// it: the cut-off bytes must not change what becomes of an escape.
class RestoreSplitCase : public ::testing::TestWithParam<conv_case> {};

TEST_P(RestoreSplitCase, CutInsideACharacterAsAtItsStart) {
    const conv_case &c = GetParam();
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
        const size_t start = boundary_before(c.from, c.in, cut);
        if (start == cut || start == 0) continue;
        SCOPED_TRACE("cut " + std::to_string(cut));
        handle a(load(MODULE_DIR, c.from, c.to), c.flags), b(load(MODULE_DIR, c.from, c.to), c.flags);
        const outcome inside = convert_split(a, c.in, cut);
        const outcome at_start = convert_split(b, c.in, start);
        EXPECT_EQ(hex(inside.out), hex(at_start.out));
        EXPECT_EQ(inside.status, at_start.status);
        EXPECT_EQ(inside.in_left, at_start.in_left);
    }
}

// A first character of a two-character code held at the end of the input
// is written by the flush, which fails with E2BIG (holding it still) where
// it does not fit; a reset without an output buffer keeps it.
TEST(TwoCharacterCodes, HeldFirstCharacterWrittenByTheFlush) {
    for (const module_pair &p : listed_modules_where([](const module_pair &p) { return p.to == codeset::big5hkscs; })) {
        SCOPED_TRACE(codeset_name(p.from));
        const module_api &m = load(MODULE_DIR, p.from, p.to);
        handle h(m);
        const call c = convert(h, encode(p.from, U"A\u00EA"), 16);
        EXPECT_EQ(c.ret, 0u);
        EXPECT_EQ(c.out, "A");
        EXPECT_EQ(reset(h, SIZE_MAX).ret, 0u);
        const call small = reset(h, 1);
        EXPECT_EQ(small.ret, FAIL);
        EXPECT_EQ(small.err, E2BIG);
        EXPECT_EQ(small.out, "");
        const call flush = reset(h, 2);
        EXPECT_EQ(flush.ret, 0u);
        EXPECT_EQ(hex(flush.out), hex(raw({0x88, 0xA7})));
        // Nothing is held after it.
        EXPECT_EQ(reset(h, 8).out, "");
        EXPECT_EQ(hex(convert(h, encode(p.from, U"\u030C"), 8).out), "3F");
    }
}

std::string case_name(const ::testing::TestParamInfo<conv_case> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, ModuleCase, ::testing::ValuesIn(all_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Table, SplitCase, ::testing::ValuesIn(split_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Table, RestoreSplitCase, ::testing::ValuesIn(restore_cases()), case_name);

} // namespace
