// The transliteration library itself, loaded as the engine loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "encodings/BIG5/big5.h"
#include "tl_support.h"

namespace {

constexpr uint32_t SENTINEL = 0xDEADBEEF;

class TranslitLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = dlopen(TL_REAL_PATH, RTLD_LAZY);
        ASSERT_NE(lib, nullptr) << dlerror();
        fn = reinterpret_cast<icv_translit_func>(dlsym(lib, "transliterate"));
        ASSERT_NE(fn, nullptr);
    }
    static void TearDownTestSuite() { dlclose(lib); }

    // The replacement as text, or "<none>".  The buffer is exactly the
    // engine's; elements past the answer must stay untouched.
    static std::u16string ask(uint32_t c) {
        uint32_t repl[8];
        for (uint32_t &r : repl) r = SENTINEL;
        size_t len = 12345;
        if (fn(repl, &len, &c, 4) == 0) return u"<none>";
        EXPECT_TRUE(len <= sizeof repl && len % 4 == 0) << len;
        if (len > sizeof repl || len % 4 != 0) return u"<bad>";
        std::u16string s;
        for (size_t i = 0; i < len / 4; ++i) s += static_cast<char16_t>(repl[i]);
        for (size_t i = len / 4; i < 8; ++i) EXPECT_EQ(repl[i], SENTINEL) << std::hex << c;
        return s;
    }

    static void *lib;
    static icv_translit_func fn;
};
void *TranslitLibrary::lib;
icv_translit_func TranslitLibrary::fn;

struct expectation {
    char16_t in;
    const char16_t *out;
};

// One or two of each kind of replacement.
constexpr expectation CASES[] = {
    // letters with diacritics, special letters and ligatures
    {u'é', u"e"},
    {u'Å', u"A"},
    {u'ǖ', u"u"},
    {u'ß', u"ss"},
    {u'æ', u"ae"},
    {u'Œ', u"OE"},
    {u'ø', u"o"},
    {u'ł', u"l"},
    {u'þ', u"th"},
    {u'đ', u"d"},
    {u'ħ', u"h"},
    {u'ı', u"i"},
    {u'ĳ', u"ij"},
    {u'ŀ', u"l"},
    {u'ƒ', u"f"},
    {u'ǆ', u"dz"},
    {u'ệ', u"e"},
    {u'ɓ', u"b"},
    // compatibility forms
    {u'½', u"1/2"},
    {u'²', u"2"},
    {u'₃', u"3"},
    {u'™', u"TM"},
    {u'ﬁ', u"fi"},
    {u'㎐', u"Hz"},
    {u'ⅻ', u"xii"},
    {u'⑪', u"(11)"},
    {u'⒜', u"(a)"},
    {u'＂', u"\""},
    {u'ℂ', u"C"},
    {u'\u3220', u"(\u4E00)"},
    {u'\u337B', u"\u5E73\u6210"},
    {u'\u2F00', u"\u4E00"},
    {u'\uF900', u"\u8C48"},
    // half-width katakana one to one; the lone voiced marks as look-alikes
    {u'ｶ', u"カ"},
    {u'ｧ', u"ァ"},
    {u'ｰ', u"—"},
    {u'ﾞ', u"\""},
    {u'ﾟ', u"°"},
    {u'･', u"·"},
    // dashes, quotes, spaces, invisible characters
    {u'‐', u"-"},
    {u'―', u"—"},
    {u'‚', u","},
    {u'„', u",,"},
    {u'«', u"<<"},
    {u'\u00A0', u" "},
    {u'\u2003', u" "},
    {u'\u200B', u""},
    {u'\u00AD', u"-"},
    {u'\u0301', u""},
    // currency signs
    {u'€', u"EUR"},
    {u'₩', u"KRW"},
    {u'₹', u"INR"},
    {u'₽', u"RUB"},
    // the Cyrillic capitals the table lacks, other Cyrillic letters
    {u'А', u"A"},
    {u'Б', u"B"},
    {u'В', u"V"},
    {u'Г', u"G"},
    {u'Н', u"N"},
    {u'О', u"O"},
    {u'П', u"P"},
    {u'Р', u"R"},
    {u'С', u"S"},
    {u'Т', u"T"},
    {u'ђ', u"dj"},
    {u'Љ', u"Lj"},
    {u'қ', u"к"},
    {u'ѐ', u"е"},
    // Greek
    {u'ά', u"α"},
    {u'Ώ', u"Ω"},
    {u'ς', u"σ"},
    {u'ϑ', u"θ"},
    {u'ἀ', u"α"},
    // arrows and mathematical operators
    {u'⇒', u"=>"},
    {u'↔', u"<->"},
    {u'↚', u"!←"},
    {u'≤', u"≦"},
    {u'≈', u"≒"},
    {u'⊕', u"♁"},
    {u'−', u"-"},
    {u'∬', u"∫∫"},
    {u'≰', u"!≦"},
    // no sensible replacement: the substitute is better than a guess
    {u'∈', u"<none>"},
    {u'∉', u"<none>"},
    {u'¤', u"<none>"},
    {u'한', u"<none>"},
    {u'\u0080', u"<none>"},
    {u'\u0338', u"<none>"},
};

TEST_F(TranslitLibrary, GivesTheExpectedReplacements) {
    for (const expectation &e : CASES) EXPECT_EQ(ask(e.in), e.out) << std::hex << int(e.in);
}

// Over the whole BMP: answers only for characters the Big5 table cannot
// write, and answers made only of characters it can.
TEST_F(TranslitLibrary, EveryAnswerIsWritableThroughBig5) {
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        uint32_t inc;
        const bool direct = icv::big5::ucs4_to_big5_inc(&inc, &c, 4) > 0;
        const std::u16string r = ask(c);
        if (r == u"<none>") continue;
        EXPECT_FALSE(direct) << "U+" << std::hex << c << " has a Big5 code of its own";
        for (char16_t x : r) {
            const uint32_t u = x;
            const bool ok =
                (u >= 0x20 && u < 0x7F) || u == '\n' || (u >= 0x80 && icv::big5::ucs4_to_big5_inc(&inc, &u, 4) > 0);
            EXPECT_TRUE(ok) << "U+" << std::hex << c << " gives U+" << u;
        }
    }
}

TEST_F(TranslitLibrary, AnswersOneCharacterOnly) {
    const uint32_t two[2] = {0x00E9, 0x00E9};
    const uint32_t beyond = 0x1F600;
    uint32_t repl[8] = {};
    size_t len = 99;
    EXPECT_EQ(fn(repl, &len, two, 0), 0);
    EXPECT_EQ(fn(repl, &len, two, 8), 0);
    EXPECT_EQ(fn(repl, &len, two, 3), 0);
    EXPECT_EQ(fn(repl, &len, &beyond, 4), 0);
    EXPECT_EQ(fn(nullptr, &len, two, 4), 0);
    EXPECT_EQ(fn(repl, nullptr, two, 4), 0);
    EXPECT_EQ(fn(repl, &len, nullptr, 4), 0);
    EXPECT_EQ(len, 99u); // nothing stored when there is no answer
}

} // namespace
