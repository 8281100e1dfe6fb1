// One table of conversion cases, replayed whole, with the output room cut
// to every size from one byte up (resuming after E2BIG, sentinel past the
// room), and with the input split across two calls at every byte.
#include <gtest/gtest.h>

#include "support.h"

using namespace icvtest;

namespace {

struct conv_case {
    const char *name;
    int flags;
    bytes in;
    bytes out;
    size_t ret; // result of one large call; (size_t)-1 on failure
    int err;    // errno of a failed call, else 0
    size_t left;
};

constexpr size_t FAIL = static_cast<size_t>(-1);
constexpr int IL_HEX = ILLEGAL_REPLACE_HEX, NI_HEX = NON_ID_REPLACE_HEX;
constexpr int IL_RES = ILLEGAL_RESTORE_HEX, NI_RES = NON_ID_RESTORE_HEX;

const std::vector<conv_case> &cases() {
    static const std::vector<conv_case> v = {
        // Main path and default treatment of problem characters.
        {"typical_call", 0, raw({0x41, 0, 0, 0x4E, 0xE9, 0}), raw({0x41, 0xA4, 0x40, 0x3F}), 2, 0, 0},
        {"ascii", 0, ascii16("Hello, world\n"), "Hello, world\n", 0, 0, 0},
        {"del_and_null", 0, u16({0x7F, 0, 0x41}), raw({0x7F, 0, 0x41}), 0, 0, 0},
        {"table_rows", 0, u16({0x00A2, 0x3000, 0x4E00, 0xFF64, 0x5140, 0xFA0C, 0x55C0, 0xFA0D}),
         raw({0xA2, 0x46, 0xA1, 0x40, 0xA4, 0x40, 0xA1, 0x4E, 0xA4, 0x61, 0xC9, 0x4A, 0xDC, 0xD1, 0xDD, 0xFC}), 0, 0,
         0},
        {"trail_gap_run", 0, u16({0xFE5A, 0xFE5B, 0x0414}), raw({0xA1, 0x7E, 0xA1, 0xA1, 0xC7, 0xB1}), 0, 0, 0},
        {"unmappable", 0, u16({0x0080, 0x00A1, 0x20AC, 0x0410, 0xFF65, 0xFFFD}), "??????", 12, 0, 0},
        {"bom_dropped_anywhere", 0, raw({0xFF, 0xFE, 0x41, 0, 0xFF, 0xFE, 0x42, 0}), "AB", 0, 0, 0},
        {"reversed_bom_illegal", 0, raw({0xFE, 0xFF, 0x41, 0}), "", FAIL, EILSEQ, 4},
        {"surrogate_illegal", 0, raw({0x41, 0, 0, 0xD8, 0x42, 0}), "A", FAIL, EILSEQ, 4},
        {"low_surrogate_illegal", 0, u16({0x41, 0xDC00}), "A", FAIL, EILSEQ, 2},
        {"ffff_illegal", 0, u16({0x41, 0xFFFF}), "A", FAIL, EILSEQ, 2},
        {"odd_byte_at_end", 0, raw({0x41, 0, 0x41}), "A", FAIL, EINVAL, 1},
        {"unmappable_then_illegal", 0, u16({0xE9, 0xD800}), "?", FAIL, EILSEQ, 2},

        // Illegal input under each flag, and their precedence.
        {"illegal_discard", ILLEGAL_DISCARD, u16({0x41, 0xD800, 0x42}), "AB", 0, 0, 0},
        {"illegal_replace_char", ILLEGAL_REPLACE_CHAR, u16({0x41, 0xD800, 0x42}), "A?B", 0, 0, 0},
        {"illegal_hex", IL_HEX, raw({0x41, 0, 0, 0xD8, 0x42, 0}), "AIL--00IL--D8B", 0, 0, 0},
        {"illegal_hex_reversed_bom", IL_HEX, raw({0xFE, 0xFF}), "IL--FEIL--FF", 0, 0, 0},
        {"illegal_hex_bom_is_no_problem", IL_HEX, raw({0xFF, 0xFE}), "", 0, 0, 0},
        {"illegal_discard_beats_hex", ILLEGAL_DISCARD | IL_HEX, u16({0xDFFF}), "", 0, 0, 0},
        {"illegal_char_beats_hex", ILLEGAL_REPLACE_CHAR | IL_HEX, u16({0xDFFF}), "?", 0, 0, 0},
        {"illegal_flag_leaves_unmappable", IL_HEX, u16({0xE9}), "?", 2, 0, 0},
        {"illegal_flags_keep_einval", ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHAR, raw({0x41, 0, 0x41}), "A", FAIL, EINVAL,
         1},

        // Non-identical characters under each flag, and their precedence.
        {"nonid_hex", NI_HEX, raw({0xE9, 0}), "NI--E9NI--00", 2, 0, 0},
        {"nonid_discard", NON_ID_DISCARD, raw({0xE9, 0}), "", 2, 0, 0},
        {"nonid_discard_beats_hex", NON_ID_DISCARD | NI_HEX, u16({0xE9, 0x41}), "A", 2, 0, 0},
        {"nonid_hex_beats_translit", NI_HEX | NON_ID_TRANSLITERATE, u16({0x20AC}), "NI--ACNI--20", 2, 0, 0},
        {"nonid_flag_leaves_illegal", NI_HEX, u16({0x41, 0xD800}), "A", FAIL, EILSEQ, 2},
        {"two_nonid_count_4", NON_ID_DISCARD, u16({0xE9, 0x4E00, 0xE8}), raw({0xA4, 0x40}), 4, 0, 0},
        {"both_kinds_discarded", ILLEGAL_DISCARD | NON_ID_DISCARD, u16({0xE9, 0xD800, 0x41}), "A", 2, 0, 0},
        {"hex_digits_upper_case", NI_HEX, u16({0xABCD}), "NI--CDNI--AB", 2, 0, 0},

        // Restoration of escapes.
        {"restore_pair", IL_RES, ascii16("IL--A4IL--40"), raw({0xA4, 0x40}), 0, 0, 0},
        {"restore_between_letters", IL_RES, ascii16("xIL--41y"), "xAy", 0, 0, 0},
        {"restore_bad_digit", IL_RES, ascii16("IL--4G"), "IL--4G", 0, 0, 0},
        {"restore_prefix_exact", IL_RES, ascii16("il--41"), "il--41", 0, 0, 0},
        {"restore_ni_needs_its_flag", IL_RES, ascii16("NI--41"), "NI--41", 0, 0, 0},
        {"restore_lower_case_digits", IL_RES, ascii16("IL--4a"), "J", 0, 0, 0},
        {"restore_both_prefixes", IL_RES | NI_RES, ascii16("NI--41IL--42"), "AB", 0, 0, 0},
        {"restore_raw_byte_ff", IL_RES, ascii16("IL--FF"), raw({0xFF}), 0, 0, 0},
        {"restore_at_end_pending", IL_RES, ascii16("IL-"), "", 0, 0, 0},
        {"restore_retries_next_char", IL_RES, ascii16("IIL--41"), "IA", 0, 0, 0},
        {"restore_ilil_one_call", IL_RES, ascii16("ILIL--41"), "ILA", 0, 0, 0},
        {"restore_then_surrogate", IL_RES, u16({'I', 'L', 0xD800}), "IL", FAIL, EILSEQ, 2},
        // A character cut off after an escape's beginning may continue it:
        // what was accepted stays pending, and the call fails with EINVAL.
        {"restore_then_odd_byte", IL_RES, ascii16("IL") + raw({0x41}), "", FAIL, EINVAL, 1},
        {"restore_then_odd_byte_not_escape", IL_RES, ascii16("xy") + raw({0x49}), "xy", FAIL, EINVAL, 1},
        {"restore_then_unmappable", NI_RES, u16({'N', 'I', 0xE9}), "NI?", 2, 0, 0},
        {"restore_round_trip_hex", IL_RES | NI_RES, ascii16("NI--E9NI--00"), raw({0xE9, 0x00}), 0, 0, 0},
    };
    return v;
}

void PrintTo(const conv_case &c, std::ostream *os) { *os << c.name; }

class ConversionCase : public ::testing::TestWithParam<conv_case> {};

TEST_P(ConversionCase, Whole) {
    const conv_case &c = GetParam();
    handle h(c.flags);
    const call r = convert(h.cd, c.in, 0, c.in.size() * 6 + 16);
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.err, c.ret == FAIL ? c.err : 0);
    EXPECT_EQ(c.in.size() - r.used, c.left);
}

TEST_P(ConversionCase, EveryOutputRoom) {
    const conv_case &c = GetParam();
    for (size_t room = 1; room <= c.out.size() + 1; ++room) {
        handle h(c.flags);
        const outcome o = convert_in_rooms(h.cd, c.in, room);
        SCOPED_TRACE("room " + std::to_string(room));
        EXPECT_FALSE(o.overrun);
        EXPECT_EQ(hex(o.out), hex(c.out));
        EXPECT_EQ(o.status, c.ret == FAIL ? c.err : 0);
        EXPECT_EQ(o.in_left, c.left);
    }
}

struct split_outcome {
    bytes out;
    int status;
    size_t left;
};

// The input in two calls, the first given the bytes before `cut`.  A cut
// inside a character makes the first call fail with EINVAL; the caller then
// passes the rest from where it stopped, the cut-off bytes included.
split_outcome convert_split(const conv_case &c, size_t cut) {
    handle h(c.flags);
    const outcome a = convert_in_rooms(h.cd, c.in.substr(0, cut), 64);
    split_outcome r{a.out, a.status, a.in_left + c.in.size() - cut};
    if (a.status == 0 || (a.status == EINVAL && cut < c.in.size())) {
        const outcome b = convert_in_rooms(h.cd, c.in.substr(cut - a.in_left), 64);
        r = {a.out + b.out, b.status, b.in_left};
    }
    return r;
}

// Without restore flags, splitting the input into two calls at any byte
// gives the output of one call.  With them, an escape fragment pending at a
// cut can change the output (the fragment is written as text when the next
// call does not continue it), so there a cut inside a character is compared
// with the cut at the boundary before it: the cut-off bytes must not change
// what becomes of an escape.
TEST_P(ConversionCase, InputSplitAtEveryByte) {
    const conv_case &c = GetParam();
    const bool restoring = (c.flags & (IL_RES | NI_RES)) != 0;
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
        if (restoring && cut % 2 == 0) continue;
        SCOPED_TRACE("cut " + std::to_string(cut));
        const split_outcome s = convert_split(c, cut);
        const split_outcome want =
            restoring ? convert_split(c, cut - 1) : split_outcome{c.out, c.ret == FAIL ? c.err : 0, c.left};
        EXPECT_EQ(hex(s.out), hex(want.out));
        EXPECT_EQ(s.status, want.status);
        EXPECT_EQ(s.left, want.left);
    }
}

std::string case_name(const ::testing::TestParamInfo<conv_case> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Table, ConversionCase, ::testing::ValuesIn(cases()), case_name);

} // namespace
