// The engine's call of the library, through a library with known answers
// (fixture_known.c) that counts its calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "encodings/UCS-2/ucs2.h"
#include "generic_iconv/translit_path.h"
#include "tl_support.h"

namespace {

using icvtest::bytes;
using icvtest::convert;
using icvtest::handle;
using tl::ucs2;

// Opens the library at the path the module itself uses, so dlopen yields the copy already loaded
// or about to be shared, and the counters read here are the ones the engine's calls advance. They
// run on from test to test, so a test compares with a value taken beforehand and not with zero.
class TranslitEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_STREQ(icv::translit_library_path, TL_KNOWN_PATH);
        lib = dlopen(TL_KNOWN_PATH, RTLD_NOW);
        ASSERT_NE(lib, nullptr) << dlerror();
        calls_ = static_cast<int *>(dlsym(lib, "translit_fixture_calls"));
        last_len_ = static_cast<size_t *>(dlsym(lib, "translit_fixture_last_len"));
        ASSERT_NE(calls_, nullptr);
        ASSERT_NE(last_len_, nullptr);
    }
    static void TearDownTestSuite() { dlclose(lib); }
    static int calls() { return *calls_; }

    static void *lib;
    static int *calls_;
    static size_t *last_len_;
};
void *TranslitEdges::lib;
int *TranslitEdges::calls_;
size_t *TranslitEdges::last_len_;

struct answer_case {
    const char *what;
    char16_t ch;
    const char *out; // Big5 bytes written for "<" ch ">"
};

constexpr answer_case ANSWERS[] = {
    {"one character", u'\u00E9', "<e>"},
    {"two characters", u'\u00DF', "<ss>"},
    {"length 0: the character vanishes", u'\u0100', "<>"},
    {"second character without a Big5 code", u'\u0101', "<?>"},
    {"eight characters, the most allowed", u'\u0107', "<ABCDEFGH>"},
    {"no replacement", u'\u0106', "<?>"},
    {"length 1000", u'\u0103', "<?>"},
    {"length 36, one character too many", u'\u0108', "<?>"},
    {"length 6, not whole characters", u'\u0104', "<?>"},
    {"success without a length", u'\u0105', "<?>"},
};

TEST_F(TranslitEdges, EachAnswerGivesItsTextOrOneSubstitute) {
    for (const answer_case &a : ANSWERS) {
        handle h(NON_ID_TRANSLITERATE);
        const int before = calls();
        // The closing 0 ends the string for the conversion to std::u16string; it is not part of
        // the input, which is three units or 6 bytes.
        const char16_t text[] = {u'<', a.ch, u'>', 0};
        const icvtest::call c = convert(h.cd, ucs2(text), 0, 64);
        EXPECT_EQ(c.out, a.out) << a.what;
        // The count is the two input bytes of the middle character, whether it was replaced,
        // dropped or substituted.
        EXPECT_EQ(c.ret, 2u) << a.what;
        EXPECT_EQ(c.used, 6u) << a.what;
        EXPECT_EQ(calls() - before, 1) << a.what;
        // The length passed to the library is in bytes: one 32-bit character is 4.
        EXPECT_EQ(*last_len_, 4u) << a.what;
    }
}

TEST_F(TranslitEdges, ReplacementNotFittingIsAskedAgain) {
    handle h(NON_ID_TRANSLITERATE);
    const bytes in = ucs2(u"x\u0102");
    const int before = calls();
    // Room for "x" and "A", not for the two bytes of U+4E00 after them.
    const icvtest::call c = convert(h.cd, in, 0, 3);
    EXPECT_EQ(c.ret, static_cast<size_t>(-1));
    EXPECT_EQ(c.err, E2BIG);
    // The "A" that would have fitted is taken back with the rest of its replacement, so the output
    // ends at a whole input character and the 2 bytes used cover "x" alone.
    EXPECT_EQ(c.out, "x");
    EXPECT_EQ(c.used, 2u);
    EXPECT_EQ(calls() - before, 1);

    // Resumes at byte 2, the character not yet consumed. Its replacement is one byte and a
    // two-byte code, which fills the room of 3 exactly.
    const icvtest::call rest = convert(h.cd, in, 2, 3);
    EXPECT_EQ(rest.out, "A\xA4\x40");
    EXPECT_EQ(rest.ret, 2u);
    EXPECT_EQ(calls() - before, 2);
}

struct mode_case {
    const char *what;
    int flags;
    // Wide enough for any unit, including the lone surrogate 0xD800 that the illegal input case
    // needs.
    uint32_t unit; // one UCS-2 code unit
    const char *out;
};

// Where the library must not be asked.
constexpr mode_case NOT_ASKED[] = {
    {"flag clear", 0, 0x00E9, "?"},
    {"discard wins", NON_ID_TRANSLITERATE | NON_ID_DISCARD, 0x00E9, ""},
    {"hex wins", NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX, 0x00E9, "NI--E9NI--00"},
    {"identical character", NON_ID_TRANSLITERATE, 0x4E00, "\xA4\x40"},
    {"illegal input", NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_CHAR, 0xD800, "?"},
};

TEST_F(TranslitEdges, LibraryNotAskedWhenAnotherRuleDecides) {
    for (const mode_case &m : NOT_ASKED) {
        handle h(m.flags);
        const int before = calls();
        // In the hex case both bytes of the unit are written in input order, each behind the
        // prefix: E9 00 becomes NI--E9 and NI--00.
        EXPECT_EQ(convert(h.cd, icvtest::u16({m.unit}), 0, 64).out, m.out) << m.what;
        EXPECT_EQ(calls(), before) << m.what;
    }
}

// A preparer's handle: identical codesets have no non-identical character.
TEST_F(TranslitEdges, IdenticalCodesetsNeverAsk) {
    // Zeroed memory leaves the fields not set below, the hook among them, null or 0. The state
    // belongs to the test, which frees it after the engine's close.
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    st->from_enc = &ucs2le_desc;
    st->to_enc = &ucs2le_desc;
    st->flags = NON_ID_TRANSLITERATE;
    ASSERT_EQ(_generic_iconv_open(st), 1);
    // The library is held and ready, so an unchanged call count shows that the engine did not ask,
    // not that it could not.
    ASSERT_NE(st->translit_func, nullptr);
    const int before = calls();
    // The library has an answer for both characters, so asking it by mistake could show in the
    // output as well as in the count.
    const bytes in = ucs2(u"\u00E9\u0101");
    char out[16];
    char *ip = const_cast<char *>(in.data());
    char *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_generic_iconv(st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), in);
    EXPECT_EQ(calls(), before);
    _generic_iconv_close(st);
    free(st);
}

// A preparer's hook that has no answer for a character sends it to the
// library like a character the target lacks.
int ascii_hook(uint32_t *out, uint32_t inc) {
    // Returning 0 means no answer. U+00DF takes this way out, while "a" is passed through
    // unchanged.
    if (inc >= 0x80) return 0;
    *out = inc;
    return 1;
}

TEST_F(TranslitEdges, HookWithoutAnswerAsksTheLibrary) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    st->from_enc = &ucs2le_desc;
    st->to_enc = &big5_desc;
    st->flags = NON_ID_TRANSLITERATE;
    st->char_hook = ascii_hook;
    ASSERT_EQ(_generic_iconv_open(st), 1);
    const bytes in = ucs2(u"a\u00DF");
    char out[16];
    char *ip = const_cast<char *>(in.data());
    char *op = out;
    size_t il = in.size(), ol = sizeof out;
    // The 2 is the input size of U+00DF alone; the "a" answered by the hook does not count as
    // non-identical.
    EXPECT_EQ(_generic_iconv(st, &ip, &il, &op, &ol), 2u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), "ass");
    _generic_iconv_close(st);
    free(st);
}

// A UCS-2 target gets a two-character replacement: the unit converts the
// first character of what it is handed, however much follows.
TEST(TranslitUcs2Unit, ConvertsTheFirstOfSeveralCharacters) {
    const uint32_t two[2] = {'A', 'B'};
    uint32_t inc = 0;
    // Eight bytes are offered and the result is 4, the size of the one character taken. A unit
    // that insisted on exactly 4 bytes would reject the first half of a longer replacement.
    EXPECT_EQ(icv::ucs2::ucs4_to_ucs2_inc(&inc, two, sizeof two), 4);
    EXPECT_EQ(inc, uint32_t{'A'});
}

// Source codeset for the test: 32-bit little-endian code points, so that a
// character beyond the BMP reaches a UCS-2 target.
int32_t hex_none(uint32_t) { return -1; }
int32_t read_u32(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
    // Fewer than 4 bytes are a character cut off, reported through the state's err field with a
    // return of 0; nothing is read from the input.
    if (left < 4) {
        st->err = EINVAL;
        return 0;
    }
    // Bytes are read as unsigned so that one such as F6 is not sign-extended into the higher bits.
    // The input 00 F6 01 00 gives 0x0001F600.
    const auto *b = reinterpret_cast<const unsigned char *>(in);
    *inc = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return 4;
}
// This codeset serves as a source here, so its output function has nothing to write.
int32_t write_none(generic_iconv_state *, uint32_t, char *, size_t) { return 0; }
int32_t u32_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
    ucs4[0] = inc;
    *len = 4;
    return 4;
}
int32_t ucs4_to_u32(uint32_t *inc, const uint32_t *ucs4, size_t) {
    *inc = ucs4[0];
    return 4;
}
constexpr uint32_t QUESTION[] = {'?'};
constexpr uint32_t PREFIX[] = {'N', 'I', '-', '-'};
// The lengths are in bytes, as sizeof gives them: 4 for the substitute and 16 for a prefix of four
// characters.
const encoding_desc u32_desc = {
    .non_id_chars = QUESTION,
    .non_id_chars_len = sizeof QUESTION,
    .non_id_prefix = PREFIX,
    .non_id_prefix_len = sizeof PREFIX,
    .illegal_prefix = PREFIX,
    .illegal_prefix_len = sizeof PREFIX,
    .ascii_hex_to_int = hex_none,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_u32,
    .read_wchar = nullptr,
    .output_char = write_none,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = u32_to_ucs4,
    .ucs4_to_inc = ucs4_to_u32,
};

TEST_F(TranslitEdges, Ucs2TargetTakesATwoCharacterReplacement) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    st->from_enc = &u32_desc;
    st->to_enc = &ucs2le_desc;
    st->flags = NON_ID_TRANSLITERATE;
    ASSERT_EQ(_generic_iconv_open(st), 1);
    // The length is given because the bytes contain zeros, at which a plain string constructor
    // would stop.
    const bytes in("\x00\xF6\x01\x00", 4); // U+1F600
    char out[16];
    char *ip = const_cast<char *>(in.data());
    char *op = out;
    size_t il = in.size(), ol = sizeof out;
    const int before = calls();
    // The count follows the source's width: this character occupies 4 input bytes, although 2
    // characters of 2 bytes each are written for it.
    EXPECT_EQ(_generic_iconv(st, &ip, &il, &op, &ol), 4u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), bytes(":\0)\0", 4));
    EXPECT_EQ(calls() - before, 1);
    _generic_iconv_close(st);
    free(st);
}

} // namespace
