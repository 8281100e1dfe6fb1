// The real library through a module built with its build-tree path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "generic_iconv/translit_path.h"
#include "tl_support.h"

namespace {

using icvtest::convert;
using icvtest::handle;
using tl::big5_of;
using tl::ucs2;

TEST(TranslitEndToEnd, HandleHoldsTheLibraryEntry) {
    ASSERT_STREQ(icv::translit_library_path, TL_REAL_PATH);
    handle h(NON_ID_TRANSLITERATE);
    ASSERT_NE(h->translit_lib, nullptr);
    // Looking the name up through the handle's own library pointer shows that the stored function
    // comes from that library and not from another with the same symbol.
    EXPECT_EQ(reinterpret_cast<void *>(h->translit_func), dlsym(h->translit_lib, "transliterate"));
}

// A second handle takes the library the first one loaded; a string
// conversion, whose flags never ask for transliteration, writes the
// substitute with the library present.
TEST(TranslitEndToEnd, LoadedLibraryIsSharedAndStringsNeverTransliterate) {
    handle a(NON_ID_TRANSLITERATE), b(NON_ID_TRANSLITERATE);
    ASSERT_NE(a->translit_lib, nullptr);
    EXPECT_EQ(b->translit_lib, a->translit_lib);
    EXPECT_EQ(b->translit_func, a->translit_func);
    const icvtest::bytes in = ucs2(u"caf\u00E9");
    char out[16];
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in.data(), &il, out, &ol, 0xFFFF), 2u);
    // The call leaves the unused room in ol, so the bytes written are the buffer size less that:
    // 16 - 12 = 4 here.
    EXPECT_EQ(icvtest::bytes(out, sizeof out - ol), "caf?");
}

// A plain handle writes the substitute until transliteration is asked for
// by a control request, and transliterates from then on.
TEST(TranslitEndToEnd, TransliterationAskedForAfterOpen) {
    for (int request : {CTL_SET_TRANSLITERATE, CTL_SET_FLAGS}) {
        handle h(0);
        const icvtest::bytes in = ucs2(u"caf\u00E9");
        EXPECT_EQ(convert(h.cd, in, 0, 64).out, "caf?");
        // The two requests read the argument differently: CTL_SET_FLAGS takes a mask of flags,
        // CTL_SET_TRANSLITERATE an on or off value.
        int arg = request == CTL_SET_FLAGS ? NON_ID_TRANSLITERATE : 1;
        ASSERT_EQ(_icv_iconvctl(h.cd, request, &arg), 0);
        // The entry must be in place once the request returns, before any conversion is made with
        // the flag set.
        ASSERT_NE(h->translit_func, nullptr) << "request " << request;
        EXPECT_EQ(convert(h.cd, in, 0, 64).out, "cafe") << "request " << request;
    }
}

struct text_case {
    const char16_t *in;
    const char16_t *out; // Unicode of the Big5 text expected
    // Characters that Big5 has are left out of the count. In the Cyrillic name only the capital is
    // replaced, giving 2; the half-width pair gives 4, and the ideograph after it adds nothing.
    size_t nonid;        // input bytes of non-identical characters
};

constexpr text_case TEXTS[] = {
    {u"caf\u00E9", u"cafe", 2},
    {u"Stra\u00DFe", u"Strasse", 2},
    {u"5 \u20AC", u"5 EUR", 2},
    {u"\u00BD kg", u"1/2 kg", 2},
    {u"\u0411\u043E\u0440\u0438\u0441", u"B\u043E\u0440\u0438\u0441", 2}, // Борис
    {u"\u03AC\u03B1", u"\u03B1\u03B1", 2},
    {u"\uFF76\uFF9E\u4E00", u"\u30AB\"\u4E00", 4},
    {u"a\u200Bb", u"ab", 2},
    {u"\u00E9\u00DF\u00E6", u"essae", 6},
};

TEST(TranslitEndToEnd, OpenAttrTransliterates) {
    for (const text_case &t : TEXTS) {
        handle h(NON_ID_TRANSLITERATE);
        const icvtest::call c = convert(h.cd, ucs2(t.in), 0, 64);
        // The expected text is converted by a handle without transliteration, so it may hold only
        // characters with a Big5 code; another would turn into the substitute and spoil the
        // comparison.
        EXPECT_EQ(c.out, big5_of(t.out)) << icvtest::hex(c.out);
        EXPECT_EQ(c.ret, t.nonid);
        EXPECT_EQ(c.used, 2 * std::u16string(t.in).size());
    }
}

TEST(TranslitEndToEnd, ControlRequestSwitchesTransliteration) {
    handle h;
    const icvtest::bytes in = ucs2(u"\u00E9");
    EXPECT_EQ(convert(h.cd, in, 0, 8).out, "?");
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(convert(h.cd, in, 0, 8).out, "e");
    int off = 0;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_SET_TRANSLITERATE, &off), 0);
    // Switching off takes effect on the same open handle, after it has already transliterated, so
    // the answer given earlier must not linger.
    EXPECT_EQ(convert(h.cd, in, 0, 8).out, "?");
}

TEST(TranslitEndToEnd, DiscardAndHexTakePrecedence) {
    const icvtest::bytes in = ucs2(u"a\u00E9b");
    {
        handle h(NON_ID_TRANSLITERATE | NON_ID_DISCARD);
        const icvtest::call c = convert(h.cd, in, 0, 64);
        // Nothing is written for the discarded character, yet its two bytes are still counted in
        // the result.
        EXPECT_EQ(c.out, "ab");
        EXPECT_EQ(c.ret, 2u);
    }
    {
        handle h(NON_ID_TRANSLITERATE | NON_ID_REPLACE_HEX);
        const icvtest::call c = convert(h.cd, in, 0, 64);
        // The hex form shows the input bytes and not the code point: U+00E9 arrives as E9 00, so
        // two prefixed groups are written.
        EXPECT_EQ(c.out, "aNI--E9NI--00b");
        EXPECT_EQ(c.ret, 2u);
    }
}

TEST(TranslitEndToEnd, ReplacementThatDoesNotFitIsTakenBack) {
    handle h(NON_ID_TRANSLITERATE);
    const icvtest::bytes in = ucs2(u"x\u00BD");
    const icvtest::call c = convert(h.cd, in, 0, 3);
    EXPECT_EQ(c.ret, static_cast<size_t>(-1));
    EXPECT_EQ(c.err, E2BIG);
    // After "x" there is room for two bytes, enough for "1/" but not for "1/2". None of the
    // replacement may stay, or the second call would write its start twice.
    EXPECT_EQ(c.out, "x");
    EXPECT_EQ(c.used, 2u);
    // Starts again at byte 2 with room for exactly the three characters.
    const icvtest::call rest = convert(h.cd, in, 2, 3);
    EXPECT_EQ(rest.out, "1/2");
    EXPECT_EQ(rest.ret, 2u);
}

} // namespace
