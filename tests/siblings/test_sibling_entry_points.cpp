// The entry points of every module file of the list behave as the engine
// defines them: control requests, string mode, reset and flush; and
// transliteration into each Big5 profile from both Unicode sources.
#include "module_api.h"

using namespace sib;

namespace {

// iconv reports failure as (size_t)-1, so a successful call's count must be compared with this
// value before it is used as a number.
constexpr size_t FAIL = static_cast<size_t>(-1);

using pair_param = module_pair;

std::string pair_name(const ::testing::TestParamInfo<pair_param> &i) {
    std::string t;
    // GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so
    // hyphens in codeset names are dropped.
    for (char ch : std::string(codeset_name(i.param.from)) + "_" + codeset_name(i.param.to))
        if (ch != '-') t += ch;
    return t;
}

class EveryModule : public ::testing::TestWithParam<pair_param> {
protected:
    const module_api &m() const { return load(SIB_MODULE_DIR, GetParam().from, GetParam().to); }
    bytes in(const std::u32string &s) const { return encode(GetParam().from, s); }
    bytes out(const std::u32string &s) const { return encode(GetParam().to, s); }
    // An illegal sequence and a character cut off at the end, in the source
    // (in code page 950 every byte above ASCII begins a character).
    bytes illegal() const {
        switch (GetParam().from) {
        case codeset::ucs2le: return raw({0x00, 0xD8});
        case codeset::ucs4: return encode(codeset::ucs4, std::u32string(1, char32_t{0xD800}));
        case codeset::utf16le: return raw({0x00, 0xDC});
        case codeset::cp950: return raw({0x81, 0x80});
        case codeset::big5hkscs:
        case codeset::big5web: return raw({0xFF});
        default: return raw({0x80});
        }
    }
    bytes cut() const {
        switch (GetParam().from) {
        case codeset::ucs2le: return raw({0x41});
        case codeset::ucs4: return raw({0x41, 0x00});
        case codeset::utf16le: return raw({0x3D, 0xD8});
        case codeset::big5: return raw({0xA4});
        case codeset::cp950:
        case codeset::big5hkscs:
        case codeset::big5web: return raw({0x81});
        default: return raw({0xE4, 0xB8});
        }
    }
};

TEST_P(EveryModule, ControlRequests) {
    handle h(m());
    // Starts at a value the first request must overwrite, so a call that returns 0 without storing
    // anything is noticed.
    int v = -1;
    EXPECT_EQ(m().iconvctl(h.cd, 1, &v), 0); // CTL_GET_FLAGS
    EXPECT_EQ(v, 0);
    v = 0x7FFF0100;
    EXPECT_EQ(m().iconvctl(h.cd, 4, &v), 0); // CTL_SET_FLAGS: all 32 bits stored
    v = 0;
    EXPECT_EQ(m().iconvctl(h.cd, 1, &v), 0);
    EXPECT_EQ(v, 0x7FFF0100);
    EXPECT_EQ(m().iconvctl(h.cd, 2, &v), 0); // CTL_GET_DISCARD
    // The stored flags hold 0x0100 but not 0x0800, so one of the two discard bits is enough for
    // the answer 1.
    EXPECT_EQ(v, 1);
    v = 0;
    EXPECT_EQ(m().iconvctl(h.cd, 5, &v), 0); // CTL_SET_DISCARD 0 clears both bits
    EXPECT_EQ(m().iconvctl(h.cd, 1, &v), 0);
    // The mask 0x0900 covers 0x0100 and 0x0800, which leaves 0x7FFF0000: the high bits must
    // survive the change.
    EXPECT_EQ(v, 0x7FFF0100 & ~0x0900);
    // Any nonzero argument turns the setting on, and it reads back as 1 rather than as the 7
    // passed in.
    v = 7;
    EXPECT_EQ(m().iconvctl(h.cd, 6, &v), 0); // CTL_SET_TRANSLITERATE
    EXPECT_EQ(m().iconvctl(h.cd, 3, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(m().iconvctl(h.cd, 7, &v), 0); // CTL_GET_VALUE
    EXPECT_EQ(v, 0);
    // The flags are read before and after the unsupported requests, to show that a refused request
    // leaves the handle as it was.
    int before = 0;
    m().iconvctl(h.cd, 1, &before);
    for (int request : {0, 8, -1}) {
        errno = 0;
        EXPECT_EQ(m().iconvctl(h.cd, request, &v), -1);
        EXPECT_EQ(errno, ENOTSUP);
    }
    int after = 0;
    m().iconvctl(h.cd, 1, &after);
    EXPECT_EQ(after, before);
    errno = 0;
    // Only errno is checked for closing a null handle, so it is cleared first to keep the ENOTSUP
    // of the loop above from lingering.
    m().close(nullptr);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(m().iconv(nullptr, nullptr, nullptr, nullptr, nullptr), FAIL);
    EXPECT_EQ(errno, EBADF);
}

TEST_P(EveryModule, DiscardSetByControlRequest) {
    handle h(m());
    int on = 1;
    EXPECT_EQ(m().iconvctl(h.cd, 5, &on), 0);
    const call c = convert(h, in(U"A") + illegal() + in(U"B"), 64);
    // A discarded illegal sequence does not add to the returned count, which stays 0.
    EXPECT_EQ(c.ret, 0u);
    EXPECT_EQ(hex(c.out), hex(out(U"AB")));
}

// One string-mode call and its expected effects: `room` is the output space offered, `in_left` the
// input bytes left unread, and `err` is compared only when `ret` is FAIL.
struct str_run {
    int flags;
    bytes in;
    size_t room;
    bytes out;
    size_t ret;
    int err;
    size_t in_left;
};

void check_iconvstr(const module_api &m, const str_run &c) {
    // Eight guard bytes follow the room the call is told about; the loop at the end finds any
    // write beyond it.
    std::vector<char> buf(c.room + 8, '\x5A');
    size_t il = c.in.size(), ol = c.room;
    errno = 999;
    const size_t r = m.iconvstr(c.in.data(), &il, buf.data(), &ol, c.flags);
    EXPECT_EQ(r, c.ret);
    if (c.ret == FAIL) {
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(il, c.in_left);
    // The call lowers `ol` by what it writes, so room minus the rest is the output length.
    EXPECT_EQ(hex(bytes(buf.data(), c.room - ol)), hex(c.out));
    for (size_t i = c.room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A');
}

TEST_P(EveryModule, StringMode) {
    // Built by count, because a plain literal would end at the null and give an empty string.
    const bytes nul = in(std::u32string(1, U'\0'));
    const bytes a_nul_b = in(U"A") + nul + in(U"B");
    const size_t two = out(U"AB").size();
    // Without flags a null ends the conversion and stays unread: for UCS-2LE the first run leaves
    // 4 bytes, the null and B. STR_NULL_DISCARD drops it and goes on. On failure the offending
    // bytes also stay unread, so `in_left` counts them too. The third run's room is one byte short
    // of a single character, so nothing is consumed.
    const str_run runs[] = {
        {0, a_nul_b, 16, out(U"A"), 0, 0, nul.size() + in(U"B").size()},
        {STR_NULL_DISCARD, a_nul_b, 16, out(U"AB"), 0, 0, 0},
        {0, a_nul_b, out(U"A").size() - 1, "", FAIL, E2BIG, a_nul_b.size()},
        {0, in(U"AB") + cut(), 16, out(U"AB"), FAIL, EINVAL, cut().size()},
        {ILLEGAL_REPLACE_CHAR, in(U"AB") + cut(), 16, out(U"AB?"), 0, 0, 0},
        {0, in(U"A") + illegal() + in(U"B"), 16, out(U"A"), FAIL, EILSEQ, illegal().size() + in(U"B").size()},
        {ILLEGAL_REPLACE_CHAR, in(U"A") + illegal() + in(U"B"), 16, out(U"A?B"), 0, 0, 0},
        // Only the two low bits count: no escapes, no discarding.
        {0xFFFF, in(U"A") + illegal() + nul + in(U"B") + cut(), 32, out(U"A?B?"), 0, 0, 0},
        {0, bytes(), 16, "", 0, 0, 0},
        {0, in(U"ABCD"), two, out(U"AB"), FAIL, E2BIG, in(U"CD").size()},
    };
    for (size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        check_iconvstr(m(), runs[i]);
    }
}

TEST_P(EveryModule, ResetAndFlush) {
    {
        handle h(m());
        call r = reset(h, 8);
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(reset(h, SIZE_MAX).ret, 0u);
    }
    {
        // Pending escape characters: a flush too small keeps them, one
        // large enough writes them as text.
        handle h(m(), ILLEGAL_RESTORE_HEX);
        // "IL-" could be the start of an escape such as "IL--41", so the handle holds it back
        // instead of writing it.
        EXPECT_EQ(convert(h, in(U"IL-"), 64).ret, 0u);
        const size_t need = out(U"IL-").size();
        call r = reset(h, need - 1);
        EXPECT_EQ(r.ret, FAIL);
        EXPECT_EQ(r.err, E2BIG);
        // The flush is all or nothing: with one byte too few, no part of the pending text is
        // written.
        EXPECT_EQ(r.out, "");
        r = reset(h, need);
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(hex(r.out), hex(out(U"IL-")));
        // The flush has ended the possible escape, so "-41" is now ordinary text and does not
        // complete it.
        EXPECT_EQ(convert(h, in(U"-41"), 64).out, out(U"-41"));
    }
    {
        // A reset without output keeps them for the next call.
        handle h(m(), ILLEGAL_RESTORE_HEX);
        EXPECT_EQ(convert(h, in(U"IL-"), 64).ret, 0u);
        EXPECT_EQ(reset(h, SIZE_MAX).ret, 0u);
        // The kept "IL-" joins "-41" to form "IL--41", which restores the single raw byte 0x41. It
        // is not encoded for the target: for UCS-2LE an encoded A would be 4100.
        EXPECT_EQ(hex(convert(h, in(U"-41"), 64).out), "41");
    }
    {
        // After a failed call the handle converts afresh.
        handle h(m());
        EXPECT_EQ(convert(h, in(U"A") + illegal(), 64).err, EILSEQ);
        EXPECT_EQ(reset(h, 8).ret, 0u);
        const call c = convert(h, in(U"B"), 64);
        EXPECT_EQ(c.ret, 0u);
        // Neither the earlier A nor the rejected bytes may show up in this output.
        EXPECT_EQ(c.out, out(U"B"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryModule, ::testing::ValuesIn(listed_modules()), pair_name);

// Transliteration into each Big5 profile from both Unicode sources, through
// module builds whose handles open the library of the build tree.
class IntoBig5 : public ::testing::TestWithParam<pair_param> {
protected:
    const module_api &m() const { return load(SIB_TRANSLIT_DIR, GetParam().from, GetParam().to); }
    bytes in(const std::u32string &s) const { return encode(GetParam().from, s); }
};

TEST_P(IntoBig5, Transliteration) {
    // The profiles a run holds for.
    constexpr unsigned STRICT = 1, CP950 = 2, HKSCS = 4, WEB = 8, NOT_HKSCS = STRICT | CP950 | WEB;
    struct run {
        unsigned profiles;
        int flags;
        std::u32string text;
        bytes out;
        size_t nonid_chars_bytes_utf8, nonid_chars_bytes_ucs2;
    };
    const run runs[] = {
        {NOT_HKSCS, NON_ID_TRANSLITERATE, U"caf\u00E9", "cafe", 2, 2},
        // Big5-HKSCS has the accented letter itself.
        {HKSCS, NON_ID_TRANSLITERATE, U"caf\u00E9", "caf\x88\x6D", 0, 0},
        {STRICT | HKSCS, NON_ID_TRANSLITERATE, U"Stra\u00DFe 5 \u20AC", "Strasse 5 EUR", 2 + 3, 2 + 2},
        // Code page 950 and the web's big5 have the euro sign, and code page
        // 950 no kana for the half-width one's replacement.
        {CP950 | WEB, NON_ID_TRANSLITERATE, U"Stra\u00DFe 5 \u20AC", "Strasse 5 \xA3\xE1", 2, 2},
        {STRICT, NON_ID_TRANSLITERATE, U"\uFF76\u4E00", raw({0xC7, 0x43, 0xA4, 0x40}), 3, 2},
        {HKSCS | WEB, NON_ID_TRANSLITERATE, U"\uFF76\u4E00", raw({0xC7, 0xA7, 0xA4, 0x40}), 3, 2},
        {CP950, NON_ID_TRANSLITERATE, U"\uFF76\u4E00", raw({0x3F, 0xA4, 0x40}), 3, 2},
        {STRICT | HKSCS, NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX, U"\u20AC", "NI--E2NI--82NI--AC", 3, 2},
        {CP950 | WEB, NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX, U"\u00E9\u20AC", "NI--C3NI--A9\xA3\xE1", 2, 2},
        {NOT_HKSCS, NON_ID_TRANSLITERATE | NON_ID_DISCARD, U"\u00E9x", "x", 2, 2},
        {NOT_HKSCS, 0, U"caf\u00E9", "caf?", 2, 2},
        {HKSCS, NON_ID_TRANSLITERATE | NON_ID_DISCARD, U"\u00DFx", "x", 2, 2},
    };
    const bool utf8 = GetParam().from == codeset::utf8, ucs4 = GetParam().from == codeset::ucs4;
    const codeset to = GetParam().to;
    const unsigned profile = to == codeset::cp950       ? CP950
                             : to == codeset::big5hkscs ? HKSCS
                             : to == codeset::big5web   ? WEB
                                                        : STRICT;
    for (const run &r : runs) {
        if ((r.profiles & profile) == 0) continue;
        if (!utf8 && r.flags & NON_ID_REPLACE_HEX) continue; // the escape shows the source bytes
        handle h(m(), r.flags);
        const call c = convert(h, in(r.text), 64);
        SCOPED_TRACE(hex(in(r.text)));
        EXPECT_EQ(hex(c.out), hex(r.out));
        EXPECT_EQ(c.ret, utf8 ? r.nonid_chars_bytes_utf8 : (ucs4 ? 2 : 1) * r.nonid_chars_bytes_ucs2);
    }
    // A character beyond the BMP has no replacement: the substitute, its
    // four bytes counted.
    if (GetParam().from != codeset::ucs2le) {
        handle h(m(), NON_ID_TRANSLITERATE);
        const call c = convert(h, in(U"a\U0001F600"), 64);
        EXPECT_EQ(c.out, "a?");
        EXPECT_EQ(c.ret, 4u);
    }
    // Turned on by control request.
    handle h(m());
    int on = 1;
    EXPECT_EQ(m().iconvctl(h.cd, 6, &on), 0);
    EXPECT_EQ(convert(h, in(U"\u00BD"), 64).out, "1/2");
}

INSTANTIATE_TEST_SUITE_P(Modules, IntoBig5,
                         ::testing::ValuesIn(listed_modules_where([](const module_pair &p) { return is_big5(p.to); })),
                         pair_name);

// Reading a Big5 profile meets no non-identical character, so the flag
// changes nothing.
TEST(FromBig5, TransliterationFlagChangesNothing) {
    for (const module_pair &p : listed_modules_where([](const module_pair &p) { return is_big5(p.from); })) {
        const module_api &mod = load(SIB_TRANSLIT_DIR, p.from, p.to);
        handle h(mod, NON_ID_TRANSLITERATE);
        const call c = convert(h, raw({0x41, 0xA4, 0x40}), 64);
        SCOPED_TRACE(mod.name);
        EXPECT_EQ(c.ret, 0u);
        EXPECT_EQ(hex(c.out), hex(encode(p.to, U"A\u4E00")));
    }
}

} // namespace
