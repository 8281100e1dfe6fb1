// glibc's iconv(3) into the adapter's charsets, with the adapter found
// through GCONV_PATH: the module's output and glibc's conventions (glibc's
// own BIG5 as the oracle).  Tests name ICV-BIG5 where the profile does not
// matter; those of every profile of the module list loop over profiles().
#include "gconv_support.h"

namespace {

using namespace gconvtest;

TEST(Iconv, OpensThroughGconvPath) {
    Iconv a("ICV-BIG5"), b("icv-big5//TRANSLIT"), c("ICV-BIG5//IGNORE", "UTF-8");
    EXPECT_NE(a.cd, reinterpret_cast<iconv_t>(-1)) << "is GCONV_PATH set?";
    EXPECT_NE(b.cd, reinterpret_cast<iconv_t>(-1));
    EXPECT_NE(c.cd, reinterpret_cast<iconv_t>(-1));
    Iconv back("UCS-2LE", "ICV-BIG5"), back_ignore("UTF-8//IGNORE", "icv-big5");
    EXPECT_NE(back.cd, reinterpret_cast<iconv_t>(-1)) << "the decoding direction";
    EXPECT_NE(back_ignore.cd, reinterpret_cast<iconv_t>(-1));
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        for (const char *suffix : {"", "//TRANSLIT", "//IGNORE"}) {
            Iconv to(charset(p, suffix).c_str()), from((std::string("UTF-16BE") + suffix).c_str(), charset(p).c_str());
            EXPECT_NE(to.cd, reinterpret_cast<iconv_t>(-1)) << suffix;
            EXPECT_NE(from.cd, reinterpret_cast<iconv_t>(-1)) << suffix;
        }
    }
}

TEST(Iconv, WholeBmpMatchesModule) {
    const bytes in = ucs2le(whole_bmp());
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        const Module &m = module_file("UCS-2LE", p);
        const Module::Outcome ref = m.convert(NON_ID_TRANSLITERATE, in);
        ASSERT_EQ(ref.used, in.size());
        Iconv cd(charset(p, "//TRANSLIT").c_str());
        const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 16);
        EXPECT_EQ(r.ret, ref.ret / 2) << "irreversible: the module's count";
        EXPECT_EQ(r.used, in.size());
        EXPECT_TRUE(r.out == ref.out) << "output differs from the module's";
        // Without //TRANSLIT a stop at each character the module counts, the
        // rest its output, read in blocks as iconv(1) does.
        const Module::Outcome lacking = m.convert(NON_ID_DISCARD, in);
        Iconv plain(charset(p).c_str());
        const Streamed s = stream(plain.cd, in, 4096, 4096, false, 2);
        EXPECT_EQ(s.stop_err, 0);
        EXPECT_EQ(s.skipped, lacking.ret / 2);
        EXPECT_TRUE(s.out == lacking.out) << "output differs from the module's";
    }
}

TEST(Iconv, SplitAcrossCallsMatchesModule) {
    // Input pieces of every small size cut characters apart (EINVAL, then
    // resent with more); tiny output buffers stop at every character.
    const std::u16string text = u"ab\u4e2d\u6587\n\ufeffx\u20acy\u00e9\u4e00\u3000Z";
    const bytes in = ucs2le(text + text + text);
    // (The euro sign and U+00E9 stop plain calls: they are passed over.)
    const Module::Outcome ref = module().convert(NON_ID_TRANSLITERATE, in),
                          lacking = module().convert(NON_ID_DISCARD, in);
    for (size_t chunk : {1, 2, 3, 5, 7, 64}) {
        for (size_t room : {2, 3, 5, 4096}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            Iconv cd("ICV-BIG5//TRANSLIT");
            const Streamed s = stream(cd.cd, in, chunk, room);
            EXPECT_EQ(s.stop_err, 0);
            EXPECT_EQ(hex(s.out), hex(ref.out));
            // (iconv(3) has no count to return with EINVAL or E2BIG.)
            EXPECT_LE(s.irreversible, ref.ret / 2);
            Iconv plain("ICV-BIG5");
            const Streamed p = stream(plain.cd, in, chunk, room, false, 2);
            EXPECT_EQ(p.stop_err, 0);
            EXPECT_EQ(p.skipped, lacking.ret / 2);
            EXPECT_EQ(hex(p.out), hex(lacking.out));
        }
    }
}

TEST(Iconv, IllegalInputStopsThere) {
    for (char16_t bad : {u'\xd800', u'\xdfff', u'\xfffe', u'\xffff'}) {
        const std::u16string text = std::u16string(u"A\u4e00") + bad + u"B";
        const bytes in = ucs2le(text);
        const Module::Outcome ref = module().convert(0, in);
        ASSERT_EQ(ref.err, EILSEQ);
        Iconv cd("ICV-BIG5");
        const IconvCall r = iconv_call(cd.cd, in, 0, 64);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1)) << int(bad);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.used, ref.used) << "stops at the illegal unit";
        EXPECT_EQ(hex(r.out), hex(ref.out));
        const Streamed s = stream(cd.cd, in, 3, 2);
        EXPECT_EQ(s.stop_err, EILSEQ);
        EXPECT_EQ(s.stop_at, ref.used);
    }
}

TEST(Iconv, IgnoreMatchesModuleAndReportsAtTheEnd) {
    const bytes in = ucs2le(std::u16string(u"A\u00e9\xd800\u4e00\xfffe\xffff") + u"B\xdc00\u3000");
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, in);
    Iconv cd("ICV-BIG5//IGNORE");
    const IconvCall r = iconv_call(cd.cd, in, 0, 64);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, EILSEQ) << "glibc's //IGNORE reports what it dropped";
    EXPECT_EQ(r.used, in.size()) << "after going on to the end";
    EXPECT_EQ(hex(r.out), hex(ref.out));
    // Streamed by a caller that goes on after EILSEQ, as iconv -c does.
    for (size_t room : {2, 3, 64}) {
        Iconv cd2("ICV-BIG5//IGNORE");
        const Streamed s = stream(cd2.cd, in, 5, room, true);
        EXPECT_EQ(s.stop_err, 0);
        EXPECT_EQ(hex(s.out), hex(ref.out));
    }
}

TEST(Iconv, TranslitMatchesModule) {
    const bytes in = ucs2le(u"caf\u00e9 \u00c5ngstr\u00f6m \u2018q\u2019 \u00bd \u4e00");
    const Module::Outcome ref = module().convert(NON_ID_TRANSLITERATE, in);
    Iconv cd("ICV-BIG5//TRANSLIT");
    const IconvCall r = iconv_call(cd.cd, in, 0, 256);
    EXPECT_EQ(r.used, in.size());
    EXPECT_EQ(hex(r.out), hex(ref.out));
    EXPECT_EQ(r.ret, ref.ret / 2);
    // With both suffixes the module's rule applies: dropping wins.
    const Module::Outcome ref_both = module().convert(IGNORE_FLAGS | NON_ID_TRANSLITERATE, in);
    Iconv both("ICV-BIG5//TRANSLIT//IGNORE");
    EXPECT_EQ(hex(iconv_call(both.cd, in, 0, 256).out), hex(ref_both.out));
}

// glibc's own BIG5 as the oracle of the conventions, on input where the two
// agree on every character: ASCII, U+4E00, U+0100 (lacking in both: a stop
// without //IGNORE), a lone surrogate, U+FFFE (refused by both), a cut-off
// character.
TEST(Iconv, ConventionsMatchGlibcBig5) {
    struct Case {
        const char *name;
        bytes in;
        size_t room;
    } cases[] = {
        {"clean", ucs2le(u"A\u4e00B"), 64},
        {"illegal", ucs2le(std::u16string(u"A\u4e00") + u'\xd800' + u"B"), 64},
        {"refused", ucs2le(u"A\ufffeB"), 64},
        {"lacking", ucs2le(u"A\u0100B\u4e00C"), 64},
        {"lacking then full", ucs2le(u"A\u0100B\u4e00C"), 3},
        {"lacking then cut off", ucs2le(u"A\u0100B") + "C", 64},
        {"cut off", ucs2le(u"A\u4e00") + "C", 64},
        {"illegal dropped then full", ucs2le(std::u16string(u"A") + u'\xd800' + u"B\u4e00"), 2},
    };
    for (const char *suffix : {"", "//IGNORE"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + suffix);
            Iconv ours((std::string("ICV-BIG5") + suffix).c_str()), glibc((std::string("BIG5") + suffix).c_str());
            // Two calls: the second resumes where the first stopped.
            const IconvCall a1 = iconv_call(ours.cd, c.in, 0, c.room), b1 = iconv_call(glibc.cd, c.in, 0, c.room);
            EXPECT_EQ(a1, b1);
            const IconvCall a2 = iconv_call(ours.cd, c.in, a1.used, 64), b2 = iconv_call(glibc.cd, c.in, b1.used, 64);
            EXPECT_EQ(a2, b2);
        }
    }
}

// Without //TRANSLIT or //IGNORE a character Big5 lacks stops the call with
// EILSEQ, everything before it converted, as with glibc's BIG5; a caller
// that writes a replacement and calls again past it (xmllint, vim, PHP)
// makes the same calls through both.  From every kind of source glibc puts
// before the step, in every room, for each profile, on text both tables
// read alike (ASCII, U+3000, U+4E00) with what both lack (U+00E9, U+0100,
// U+1F600) and a language tag, which glibc's BIG5 passes over.
TEST(Iconv, PlainStopsWhereGlibcBig5Stops) {
    std::u32string far = U"\u00e9";
    for (int i = 0; i < 3000; ++i) far += i % 5 ? U'a' : U'\u4e00';
    std::u32string dense;
    for (int i = 0; i < 60; ++i) dense += i % 3 ? U"\u00e9" : U"A\u3000";
    const std::u32string texts[] = {
        U"caf\u00e9",          U"\u00e9", U"A\u4e00\u00e9\u0100B", U"\U0001F600x\u3000", U"a\U000E0041b",
        far + U"\u0100" + far, dense};
    struct Source {
        const char *name;
        size_t (*length)(const bytes &, size_t); // of the character at an offset
    } sources[] = {
        {"UTF-8",
         [](const bytes &b, size_t at) -> size_t {
             const auto lead = static_cast<unsigned char>(b[at]);
             return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
         }},
        {"UCS-2LE", [](const bytes &, size_t) -> size_t { return 2; }},
        {"WCHAR_T", [](const bytes &, size_t) -> size_t { return 4; }},
    };
    // The calls of a caller that passes over each character the target
    // lacks, with `room` bytes of output each.
    auto calls = [](const char *to, const Source &src, const bytes &in, size_t room) {
        Iconv cd(to, src.name);
        std::vector<IconvCall> made;
        size_t at = 0;
        while (at < in.size() && made.size() < 20000) {
            made.push_back(iconv_call(cd.cd, in, at, room));
            const IconvCall &c = made.back();
            at += c.used;
            if (c.err == EILSEQ)
                at += src.length(in, at);
            else if (c.err != E2BIG || c.out.empty())
                break;
        }
        return made;
    };
    for (const std::string &p : profiles()) {
        for (const Source &src : sources) {
            for (const std::u32string &text : texts) {
                Iconv to_source(src.name, "WCHAR_T");
                const IconvCall source = iconv_call(to_source.cd, internal(text), 0, text.size() * 4);
                if (source.err != 0) continue; // (UCS-2 holds no U+1F600)
                const bytes &in = source.out;
                for (size_t room : {1, 2, 3, 4, 5, 7, 9, 64, 100000}) {
                    SCOPED_TRACE(p + " from " + src.name + ", " + std::to_string(text.size()) + " characters, room " +
                                 std::to_string(room));
                    EXPECT_EQ(calls(charset(p).c_str(), src, in, room), calls(glibc_peer(p), src, in, room));
                }
            }
        }
    }
}

// Values above U+10FFFF (UCS-4 and wchar_t input carry them) are illegal
// input to glibc's converters, dropped with //IGNORE.
TEST(Iconv, BeyondUnicodeIsIllegalLikeGlibc) {
    const bytes in = internal(std::u32string{U'A', U'\u4e00', char32_t(0x110000), U'B', char32_t(0x7FFFFFFF), U'C'});
    for (const char *from : {"UCS-4LE", "WCHAR_T"}) {
        for (const char *suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            SCOPED_TRACE(std::string(from) + " " + suffix);
            Iconv ours((std::string("ICV-BIG5") + suffix).c_str(), from);
            Iconv glibc((std::string("BIG5") + suffix).c_str(), from);
            ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
            ASSERT_NE(glibc.cd, reinterpret_cast<iconv_t>(-1));
            const IconvCall a1 = iconv_call(ours.cd, in, 0, 64), b1 = iconv_call(glibc.cd, in, 0, 64);
            EXPECT_EQ(a1, b1);
            if (a1 == b1 && a1.err == EILSEQ && a1.used < in.size()) {
                // Past the value, as a program going on after the error does.
                EXPECT_EQ(iconv_call(ours.cd, in, a1.used + 4, 64), iconv_call(glibc.cd, in, b1.used + 4, 64));
            }
        }
    }
}

TEST(Iconv, TransliteratedQuestionMarksCountAsIrreversible) {
    // With //TRANSLIT what has no transliteration is "?", and iconv(3)
    // returns the number of such characters.
    const bytes in = ucs2le(u"A\u0378B\u0379");
    Iconv cd("ICV-BIG5//TRANSLIT");
    const IconvCall r = iconv_call(cd.cd, in, 0, 64);
    EXPECT_EQ(r, (IconvCall{2, 0, in.size(), "A?B?"}));
}

TEST(Iconv, ResetsAndOtherSources) {
    Iconv cd("ICV-BIG5//TRANSLIT", "UTF-8");
    const bytes utf8 = "A\xe4\xb8\x80\xcd\xb8\xf0\x9f\x98\x80"; // A 一 U+0378 U+1F600
    EXPECT_EQ(iconv_call(cd.cd, utf8, 0, 64), (IconvCall{2, 0, utf8.size(), "A\xa4\x40??"}));
    EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    char buf[4], *op = buf;
    size_t ol = sizeof buf;
    EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(op, buf) << "a stateless target writes nothing on reset";
    EXPECT_EQ(iconv_call(cd.cd, utf8, 0, 64).out, "A\xa4\x40??");
}

TEST(Iconv, ModuleStaysLoadedBetweenDescriptors) {
    // A program that opens and closes descriptors in turn does not load the
    // module each time.
    for (int i = 0; i < 3; ++i) {
        Iconv cd("ICV-BIG5");
        ASSERT_NE(cd.cd, reinterpret_cast<iconv_t>(-1));
    }
    void *lib = dlopen(ICV_TEST_ENCODE_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr);
    if (lib != nullptr) dlclose(lib);
}

TEST(Iconv, ManyDescriptorsAndThreads) {
    const bytes in = ucs2le(u"A\u4e00\u0378B");
    for (int i = 0; i < 300; ++i) {
        Iconv cd(i % 2 ? "ICV-BIG5//TRANSLIT" : "ICV-BIG5//IGNORE");
        ASSERT_EQ(iconv_call(cd.cd, in, 0, 16).out, i % 2 ? "A\xa4\x40?B"
                                                          : "A\xa4\x40"
                                                            "B");
    }
    std::vector<std::thread> threads;
    std::vector<int> bad(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            Iconv cd(t % 2 ? "ICV-BIG5//TRANSLIT" : "ICV-BIG5");
            for (int i = 0; i < 300; ++i)
                if (iconv_call(cd.cd, in, 0, 16).out != (t % 2 ? "A\xa4\x40?B" : "A\xa4\x40")) ++bad[t];
        });
    }
    for (auto &th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

} // namespace
