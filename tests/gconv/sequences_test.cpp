// A profile with codes that stand for two characters and characters beyond
// the BMP (BIG5-HKSCS: 88 62 is U+00CA U+0304, 9E 63 is U+210C1) through
// iconv(3) both ways, as glibc's own BIG5-HKSCS: read into every Unicode
// target in any chunks; written from every Unicode source with U+00CA and
// U+00EA held for the next character across calls, written by the flush,
// and before a character that stops the call.
#include "gconv_support.h"

namespace {

using namespace gconvtest;

constexpr const char *PROFILE = "BIG5-HKSCS";

#define SKIP_WITHOUT_PROFILE()                                                                                         \
    if (!has_profile(PROFILE)) GTEST_SKIP() << PROFILE << " is not in the module list"

// `in` streamed in chunks through `cd`, then flushed into a room of 16.
Streamed stream_and_flush(iconv_t cd, const bytes &in, size_t chunk, size_t room) {
    Streamed s = stream(cd, in, chunk, room);
    char buf[16], *op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) s.stop_err = errno;
    s.out.append(buf, op);
    return s;
}

bytes recoded(const std::string &utf8, const char *to) {
    Iconv cd(to, "UTF-8");
    return iconv_call(cd.cd, utf8, 0, utf8.size() * 4 + 16).out;
}

TEST(Sequences, ReadAsGlibcReadsThem) {
    SKIP_WITHOUT_PROFILE();
    const bytes in = recoded(hong_kong_text().substr(0, 4000), "BIG5-HKSCS");
    ASSERT_FALSE(in.empty());
    const std::string ours = charset(PROFILE);
    for (const char *to : {"WCHAR_T", "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32", "UCS-2", "ISO-8859-1//TRANSLIT"}) {
        SCOPED_TRACE(to);
        Iconv a(to, ours.c_str()), b(to, "BIG5-HKSCS");
        ASSERT_NE(a.cd, reinterpret_cast<iconv_t>(-1));
        EXPECT_EQ(iconv_call(a.cd, in, 0, in.size() * 4), iconv_call(b.cd, in, 0, in.size() * 4));
        for (size_t chunk : {1, 2, 3, 7, 4096}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            const Streamed x = stream(a.cd, in, chunk, 1 << 16), y = stream(b.cd, in, chunk, 1 << 16);
            EXPECT_EQ(hex(x.out), hex(y.out));
            EXPECT_EQ(x.stop_err, y.stop_err);
            EXPECT_EQ(x.stop_at, y.stop_at);
        }
    }
}

TEST(Sequences, WrittenAsGlibcWritesThem) {
    SKIP_WITHOUT_PROFILE();
    // The letters alone and with each mark, before ASCII, a line's end, the
    // other letter, each other, and at the end of the input.
    const std::string text = hong_kong_text().substr(0, 3000) +
                             "\xc3\x8a\xc3\xaa\xcc\x84\xc3\x8a\xc3\x8a\xcc\x8c\xc3\xaa\n\xc3\xaa\xc3\xaa\xc3\x8a";
    const std::string ours = charset(PROFILE);
    for (const char *from : {"UTF-8", "WCHAR_T", "UTF-16LE"}) {
        SCOPED_TRACE(from);
        const bytes in = recoded(text, from);
        for (const char *suffix : {"", "//TRANSLIT", "//IGNORE"}) {
            SCOPED_TRACE(suffix);
            Iconv a((ours + suffix).c_str(), from), b((std::string("BIG5-HKSCS") + suffix).c_str(), from);
            ASSERT_NE(a.cd, reinterpret_cast<iconv_t>(-1));
            for (size_t chunk : {1, 2, 3, 4, 5, 8, 4096})
                for (size_t room : {2, 3, 16, 1 << 16}) {
                    SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", room " + std::to_string(room));
                    const Streamed x = stream_and_flush(a.cd, in, chunk, room),
                                   y = stream_and_flush(b.cd, in, chunk, room);
                    EXPECT_EQ(hex(x.out), hex(y.out));
                    EXPECT_EQ(x.stop_err, y.stop_err);
                    if (testing::Test::HasFailure()) return;
                }
        }
    }
}

// A character the profile lacks after a held letter: the letter is written
// before the call stops there, as glibc writes it; //IGNORE drops the
// character and goes on; a reset without output forgets the letter.
TEST(Sequences, HeldLetterBeforeAStop) {
    SKIP_WITHOUT_PROFILE();
    const std::string ours = charset(PROFILE);
    const std::u32string cases[] = {U"A\u00ca\u0378B", U"\u00ea\u0378", U"\u00ca\u00ea\u0378\u0304",
                                    U"\u00ca\U0010FFFF\u030c"};
    for (const std::u32string &t : cases)
        for (const char *suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            const bytes in = internal(t);
            SCOPED_TRACE(hex(in) + suffix);
            Iconv a((ours + suffix).c_str(), "WCHAR_T"), b((std::string("BIG5-HKSCS") + suffix).c_str(), "WCHAR_T");
            EXPECT_EQ(iconv_call(a.cd, in, 0, 64), iconv_call(b.cd, in, 0, 64));
            EXPECT_EQ(iconv_call(a.cd, in, 0, 64), iconv_call(b.cd, in, 0, 64)) << "again on the same descriptor";
        }
    Iconv a(ours.c_str(), "WCHAR_T");
    const bytes held = internal(U"\u00ca");
    EXPECT_EQ(iconv_call(a.cd, held, 0, 64).out, "");
    EXPECT_EQ(iconv(a.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(hex(iconv_call(a.cd, internal(U"\u0304"), 0, 64).out), hex(recoded("\xcc\x84", "BIG5-HKSCS")));
}

} // namespace
