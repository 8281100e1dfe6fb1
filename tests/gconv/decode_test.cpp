// The decoding direction: ICV-BIG5 -> INTERNAL, then glibc's steps to the
// target.  The reference is BIG5@UCS-2LE.so's output, re-encoded by glibc,
// and glibc's own BIG5 on what both read alike.
#include "gconv_support.h"

namespace {

using namespace gconvtest;

TEST(Decode, StepStatusesFollowGlibc) {
    // The step as the last one (INTERNAL out), as glibc would call it.
    const StatusCase cases[] = {
        {"plain", 0,
         "A\xa4\x40"
         "B",
         64, __GCONV_EMPTY_INPUT, 4, "41 00 00 00 00 4E 00 00 42 00 00 00", 0},
        {"empty", 0, "", 64, __GCONV_EMPTY_INPUT, 0, "", 0},
        {"0x80 stops", 0,
         "A\x80"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"0xFF stops", 0, "\xa4\x40\xff", 64, __GCONV_ILLEGAL_INPUT, 2, "00 4E 00 00", 0},
        {"bad trail stops at the lead", 0, "A\xa4\n", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"code absent from the table stops", 0, "A\xc8\x40", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"lone lead at the end", 0, "A\xa4", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0},
        {"output full", 0, "A\xa4\x40", 7, __GCONV_FULL_OUTPUT, 1, "41 00 00 00", 0},
        {"no room at all", 0, "A", 0, __GCONV_FULL_OUTPUT, 0, "", 0},
        {"ignore: clean", IGN, "AB", 64, __GCONV_EMPTY_INPUT, 2, "41 00 00 00 42 00 00 00", 0},
        {"ignore: drops, counts, reports at the end; a lead never takes ASCII", IGN,
         "A\x80\xa4\n\xff\xc8\x40\xa0"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 9, "41 00 00 00 0A 00 00 00 40 00 00 00 42 00 00 00", 5},
        {"ignore: a lone lead after a drop is reported, not the drop", IGN, "A\x80\xa4", 64, __GCONV_INCOMPLETE_INPUT,
         2, "41 00 00 00", 1},
        {"ignore: lone lead alone", IGN, "A\xa4", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0},
        {"ignore: full output first", IGN,
         "\x80"
         "A\xa4\x40",
         4, __GCONV_FULL_OUTPUT, 2, "41 00 00 00", 1},
        {"translit asks nothing of the reader", __GCONV_TRANSLIT, "A\xa4\x40", 64, __GCONV_EMPTY_INPUT, 3,
         "41 00 00 00 00 4E 00 00", 0},
        {"a lead of cp950 is no lead of big5", 0, "\x81\x40", 64, __GCONV_ILLEGAL_INPUT, 0, "", 0},
        {"cp950: 0x80 and 0xFF are characters", 0, "A\x80\xff", 64, __GCONV_EMPTY_INPUT, 3,
         "41 00 00 00 80 00 00 00 F8 F8 00 00", 0, "CP950"},
        {"cp950: 0x81 leads", 0, "\x81\x40\xa3\xe1", 64, __GCONV_EMPTY_INPUT, 4, "B8 EE 00 00 AC 20 00 00", 0, "CP950"},
        {"cp950: bad trail stops at the lead", 0, "A\x81\n", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0, "CP950"},
        {"cp950: code absent from the table stops", 0, "A\xa3\xc0", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0,
         "CP950"},
        {"cp950: lone lead at the end", 0, "A\x81", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0, "CP950"},
        {"cp950 ignore: a lead takes the non-ASCII byte after it, never ASCII", IGN,
         "A\x81\x80\xa4\n\xa4\xff\x80\xa3\xc0"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 11, "41 00 00 00 0A 00 00 00 80 00 00 00 42 00 00 00", 4, "CP950"},
        {"cp950 ignore: a lone lead after a drop is reported, not the drop", IGN, "A\xa4\xff\x81", 64,
         __GCONV_INCOMPLETE_INPUT, 3, "41 00 00 00", 1, "CP950"},
    };
    for (const std::string &p : profiles()) {
        Step s(charset(p, "//").c_str(), "INTERNAL");
        ASSERT_EQ(s.init_status, __GCONV_OK) << p;
        EXPECT_EQ(s.step_.__min_needed_from, 1);
        EXPECT_EQ(s.step_.__max_needed_from, 2);
        EXPECT_EQ(s.step_.__min_needed_to, 4);
        EXPECT_EQ(s.step_.__max_needed_to, in_bmp(p) ? 4 : 8) << "a code that stands for two characters";
    }
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Step s(charset(c.profile, "//").c_str(), "INTERNAL");
        const StepResult r = s.call(c.in, c.room, c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.used, c.used_chars) << "(bytes here)";
        EXPECT_EQ(hex(r.out), c.out);
        EXPECT_EQ(r.irreversible, c.irreversible);
    }
    Step s("ICV-BIG5//", "INTERNAL");
    const StepResult via = s.call("A\xa4\x40", 16, 0, true, true);
    EXPECT_EQ(hex(via.out), "41 00 00 00 00 4E 00 00");
}

// The step adds the module's count only when a call of it succeeds: reading
// Big5 it never substitutes (not even for the codes a profile reads but
// writes otherwise), so a count is never lost where it stops; and it writes
// one unit per character, which the step widens.
TEST(Decode, ModuleNeverCountsNonIdentical) {
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        const Table &t = table_of(p);
        const Module::Outcome whole = module_file(p, "UTF-16LE").convert(0, t.b);
        EXPECT_EQ(whole.used, t.b.size());
        EXPECT_EQ(whole.ret, 0u);
        if (in_bmp(p)) {
            EXPECT_EQ(whole.out.size(), t.chars * 2) << "one unit per character, no mark";
        }
    }
}

TEST(Decode, WholeTableMatchesModule) {
    // And into INTERNAL as the last step (WCHAR_T), which the adapter's own
    // run reads before the module.
    std::vector<const char *> targets(std::begin(decode_targets), std::end(decode_targets));
    targets.push_back("WCHAR_T");
    for (const std::string &p : profiles()) {
        const bytes &in = table_of(p).b;
        const Module::Outcome ref = module_file(p, "UTF-16LE").convert(0, in);
        for (const char *to : targets) {
            if (!in_bmp(p) && std::string(to) == "UCS-2LE") continue; // (glibc's UCS-2 holds no more)
            SCOPED_TRACE(p + " to " + to);
            Iconv cd(to, charset(p).c_str());
            ASSERT_NE(cd.cd, reinterpret_cast<iconv_t>(-1));
            const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 4 + 16);
            EXPECT_EQ(r.ret, 0u);
            EXPECT_EQ(r.used, in.size());
            EXPECT_TRUE(r.out == reencode(ref.out, to)) << "output differs from the module's";
            // Output blocks smaller than the adapter's own buffer: the next
            // step fills up in the middle of every call.
            Iconv fresh(to, charset(p).c_str());
            const Streamed st = stream(fresh.cd, in, in.size(), 1000);
            EXPECT_EQ(st.stop_err, 0);
            EXPECT_TRUE(st.out == reencode(ref.out, to)) << "output differs from the module's";
        }
    }
}

TEST(Decode, SplitAcrossCallsMatchesModule) {
    // Input pieces cut two-byte codes apart (EINVAL, then resent with more);
    // output rooms of a few bytes stop the last step at every character.
    const bytes in = big5_text + big5_text + big5_text;
    const bytes ucs2 = decoder().convert(0, in).out;
    for (const char *to : decode_targets) {
        const bytes ref = reencode(ucs2, to);
        for (size_t chunk : {1, 2, 3, 5, 64}) {
            for (size_t room : {4, 5, 7, 4096}) {
                SCOPED_TRACE(std::string(to) + " chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                Iconv cd(to, "ICV-BIG5");
                const Streamed s = stream(cd.cd, in, chunk, room);
                EXPECT_EQ(s.stop_err, 0);
                EXPECT_EQ(hex(s.out), hex(ref));
            }
        }
    }
}

TEST(Decode, IllegalStopsThere) {
    const struct {
        const char *profile, *bad;
    } cases[] = {
        {"BIG5", "\x80"},      {"BIG5", "\xa0"},      {"BIG5", "\xff"},      {"BIG5", "\xa4\n"},
        {"BIG5", "\xa4\x30"},  {"BIG5", "\xc8\x40"},  {"BIG5", "\x81\x40"},  {"CP950", "\x81\n"},
        {"CP950", "\xa4\x30"}, {"CP950", "\xa4\xff"}, {"CP950", "\x81\x80"}, {"CP950", "\xa3\xc0"},
        {"CP950", "\xfe\xa0"},
    };
    for (const auto &c : cases) {
        const bytes in = "A\xa4\x40" + bytes(c.bad) + "B";
        SCOPED_TRACE(std::string(c.profile) + " " + hex(c.bad));
        const Module::Outcome ref = module_file(c.profile, "UCS-2LE").convert(0, in);
        ASSERT_EQ(ref.err, EILSEQ);
        ASSERT_EQ(ref.used, 3u);
        for (const char *to : decode_targets) {
            SCOPED_TRACE(to);
            Iconv cd(to, charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, in, 0, 64);
            EXPECT_EQ(r.ret, static_cast<size_t>(-1));
            EXPECT_EQ(r.err, EILSEQ);
            EXPECT_EQ(r.used, ref.used);
            EXPECT_EQ(hex(r.out), hex(reencode(ref.out, to)));
            Iconv cd2(to, charset(c.profile).c_str());
            const Streamed s = stream(cd2.cd, in, 1, 4);
            EXPECT_EQ(s.stop_err, EILSEQ);
            EXPECT_EQ(s.stop_at, ref.used);
        }
    }
    // A lone lead at the end is incomplete input, nothing of it consumed.
    for (const char *from : {"ICV-BIG5", "ICV-CP950"}) {
        Iconv cd("UTF-8", from);
        EXPECT_EQ(iconv_call(cd.cd, "A\xa4\x40\xa4", 0, 64),
                  (IconvCall{static_cast<size_t>(-1), EINVAL, 3, "A\xe4\xb8\x80"}));
    }
    Iconv cd("UTF-8", "ICV-CP950");
    EXPECT_EQ(iconv_call(cd.cd, "A\xa4\x40\x81", 0, 64),
              (IconvCall{static_cast<size_t>(-1), EINVAL, 3, "A\xe4\xb8\x80"}));
}

TEST(Decode, IgnoreMatchesModuleAndReportsAtTheEnd) {
    const struct {
        const char *profile;
        bytes in;
    } cases[] = {
        {"BIG5", "A\x80\xa4\x40\xa4\n\xff" + big5_text +
                     "\xc8\x40\xa0"
                     "B"},
        {"CP950", "A\x81\x80\xa4\x40\xa4\n\xff" + big5_text +
                      "\xa3\xc0\xa4\xff\xfe\xa0"
                      "B"},
    };
    for (const auto &c : cases) {
        const bytes ucs2 = module_file(c.profile, "UCS-2LE").convert(IGNORE_FLAGS, c.in).out;
        for (const char *to : decode_targets) {
            SCOPED_TRACE(std::string(c.profile) + " to " + to);
            const bytes ref = reencode(ucs2, to);
            Iconv cd((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, c.in, 0, 256);
            EXPECT_EQ(r.ret, static_cast<size_t>(-1));
            EXPECT_EQ(r.err, EILSEQ) << "glibc's //IGNORE reports what it dropped";
            EXPECT_EQ(r.used, c.in.size());
            EXPECT_EQ(hex(r.out), hex(ref));
            for (size_t room : {4, 5, 64}) {
                Iconv cd2((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
                const Streamed s = stream(cd2.cd, c.in, 3, room, true);
                EXPECT_EQ(s.stop_err, 0);
                EXPECT_EQ(hex(s.out), hex(ref));
            }
        }
    }
}

// Under //IGNORE the module's substitute for illegal input ("?") is dropped
// and a "?" of the input kept, wherever it stands among the substitutes:
// the module's own output, in one call and in pieces with little room
// (substitutes filling the room in between).
TEST(Decode, IgnoreWithAndWithoutQuestionMarksInTheInput) {
    const bytes dense = "\x80\xff\xa4\n\xc8\x40\xa0\x80\xff\xa0";
    // Leads before ASCII and non-ASCII bytes, codes absent from the table.
    const bytes dense950 = "\x81\x80\xa4\n\xa4\x7f\x80\xa4\xff\xa3\xc0\xfe\xa0\x81\x30";
    const struct {
        const char *profile;
        bytes in;
        bool cut; // ends with a lone lead
    } cases[] = {
        {"BIG5", "A\x80\xa4\x40\xa4\n\xff\xc8\x40\xa0" + dense + "B", false},
        {"BIG5", "A?\x80\xa4\x40\xa4?\xff" + dense + "?B", false},
        {"BIG5", "?" + dense, false},
        {"BIG5", dense + "\xa4\x40\xa4", true},
        {"CP950", "A" + dense950 + "B", false},
        {"CP950", "A?\x81\x80\xa3\xe1?" + dense950 + "?B", false},
        {"CP950", "?" + dense950 + "\xff", false},
        {"CP950", dense950 + "\xa4\x40\x81", true},
    };
    for (const auto &c : cases) {
        const bytes &in = c.in;
        const bytes ucs2 = module_file(c.profile, "UCS-2LE").convert(IGNORE_FLAGS, in).out;
        for (const char *to : decode_targets) {
            SCOPED_TRACE(std::string(c.profile) + " to " + to + " " + hex(in));
            const bytes ref = reencode(ucs2, to);
            Iconv cd((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, in, 0, 256);
            EXPECT_EQ(r.err, c.cut ? EINVAL : EILSEQ)
                << "glibc's //IGNORE reports what it dropped, or a cut-off character";
            EXPECT_EQ(r.used, c.cut ? in.size() - 1 : in.size());
            EXPECT_EQ(hex(r.out), hex(ref));
            for (size_t room : {2, 4, 5, 64}) {
                if (room == 2 && std::string(to) != "UCS-2LE") continue; // (one unit: UCS-2LE only)
                Iconv cd2((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
                const Streamed st = stream(cd2.cd, in, 3, room, true);
                EXPECT_EQ(hex(st.out), hex(ref)) << "room " << room;
            }
        }
    }
}

// Under //IGNORE a character cut off by the end of the input is reported as
// such (EINVAL, its bytes left) also after a drop, as by glibc's BIG5; a
// caller that sends the rest with the next piece (a PHP stream filter,
// iconv(1) reading blocks) gets the same calls and text.  Every way of
// cutting the input into pieces, for each profile, on what both read alike.
TEST(Decode, IgnoreCutOffAfterADropLikeGlibcBig5) {
    const struct {
        const char *profile; // "" for every profile
        bytes in;
    } cases[] = {
        {"BIG5", "A\xff\xa4\xa4"
                 "B\xa4\xe5\n"},
        {"BIG5", "\xff\xa4\xa4\xff\xa4\x40"},
        {"", "A\xa4\x7f\xa4\x40\xa4\x7f\xa4\xa4"},
        {"", "\xa4\x7f\xa4"},
    };
    // The calls of a caller that keeps what a call leaves for the next
    // piece, and goes on after a drop.
    auto calls = [](const char *to, const char *from, const bytes &in, size_t chunk) {
        Iconv cd(to, from);
        std::vector<IconvCall> made;
        bytes pending;
        for (size_t read = 0; read < in.size();) {
            pending += in.substr(read, chunk);
            read = std::min(in.size(), read + chunk);
            for (;;) {
                made.push_back(iconv_call(cd.cd, pending, 0, 256));
                const IconvCall &c = made.back();
                pending.erase(0, c.used);
                if (c.err != EILSEQ || c.used == 0 || pending.empty()) break;
            }
        }
        return made;
    };
    for (const auto &c : cases) {
        for (const std::string &p : profiles()) {
            if (*c.profile != '\0' && p != c.profile) continue;
            for (const char *to : decode_targets) {
                const std::string target = std::string(to) + "//IGNORE";
                for (size_t chunk = 1; chunk <= c.in.size(); ++chunk) {
                    SCOPED_TRACE(p + " to " + target + " " + hex(c.in) + ", pieces of " + std::to_string(chunk));
                    EXPECT_EQ(calls(target.c_str(), charset(p).c_str(), c.in, chunk),
                              calls(target.c_str(), "BIG5", c.in, chunk));
                }
            }
        }
    }
}

TEST(Decode, IgnoreOnIllegalDenseInput) {
    // Every other byte dropped: the same output as the module's in one call.
    bytes in;
    for (int i = 0; i < 100000; ++i) in += i % 3 ? "A\x80" : "\xa4\x40\xff";
    const bytes ref = reencode(decoder().convert(IGNORE_FLAGS, in).out, "UTF-8");
    Iconv cd("UTF-8//IGNORE", "ICV-BIG5");
    const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 2);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.used, in.size());
    EXPECT_TRUE(r.out == ref) << "output differs from the module's";
}

// Where the next step cannot write a character, the input stops at that
// character's Big5 code: the adapter converts its round again up to there.
// glibc's BIG5 as the oracle, on text both read alike.
TEST(Decode, NextStepStopsPartwayLikeGlibcBig5) {
    const bytes late = bytes(20000, 'a') + "\xa4\x40" + "bc";
    struct Case {
        const char *name;
        bytes in;
        size_t room;
    } cases[] = {
        {"early",
         "ab\xa4\x40"
         "cd\xa4\xa4"
         "e",
         64},
        {"early, small room",
         "ab\xa4\x40"
         "cd\xa4\xa4"
         "e",
         1},
        {"after rounds of the adapter's buffer", late, 30000},
        {"after rounds, small room", late, 700},
        // Under //IGNORE glibc stops after its first internal block in
        // which the next step dropped something.
        {"early, then rounds", "a\xa4\x40" + late, 100000},
    };
    for (const char *to : {"ASCII", "ISO-8859-1", "ASCII//TRANSLIT", "ASCII//IGNORE", "ISO-8859-1//IGNORE"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(to) + " " + c.name);
            Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
            ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
            size_t a_at = 0, b_at = 0;
            for (int i = 0; i < 60 && (a_at < c.in.size() || b_at < c.in.size()); ++i) {
                const IconvCall a = iconv_call(ours.cd, c.in, a_at, c.room),
                                b = iconv_call(glibc.cd, c.in, b_at, c.room);
                EXPECT_EQ(a, b);
                if (!(a == b)) break;
                a_at += a.used;
                b_at += b.used;
                if (a.err == EILSEQ && a.used == 0) a_at += 2, b_at += 2; // past the character, as a caller would
            }
        }
    }
}

// Resets and flushes pass to the steps after this one: UTF-16 writes its
// mark again after a reset, stateful targets return to their initial shift
// state on a flush.  glibc's BIG5 as the oracle, call by call.
TEST(Decode, ResetsAndFlushesLikeGlibcBig5) {
    const bytes in = "A\xa4\x40\xa4\xa4"
                     "B\xa4\x40";
    for (const char *to : {"UTF-16", "UTF-7", "IBM930", "ISO-2022-JP", "UTF-8"}) {
        SCOPED_TRACE(to);
        Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
        ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
        ASSERT_NE(glibc.cd, reinterpret_cast<iconv_t>(-1));
        auto flush = [](iconv_t cd, size_t room) {
            std::vector<char> buf(room + 1);
            char *op = buf.data();
            size_t ol = room;
            errno = 0;
            const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
            return IconvCall{r, r == static_cast<size_t>(-1) ? errno : 0, 0, bytes(buf.data(), op)};
        };
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(iconv_call(ours.cd, in, 0, 64), iconv_call(glibc.cd, in, 0, 64));
            EXPECT_EQ(flush(ours.cd, 0), flush(glibc.cd, 0)) << "no room for the shift back";
            EXPECT_EQ(flush(ours.cd, 64), flush(glibc.cd, 64));
            EXPECT_EQ(iconv_call(ours.cd, in, 0, 64), iconv_call(glibc.cd, in, 0, 64));
            EXPECT_EQ(iconv(ours.cd, nullptr, nullptr, nullptr, nullptr),
                      iconv(glibc.cd, nullptr, nullptr, nullptr, nullptr));
        }
    }
}

// Text of every code glibc's BIG5 reads as the module does, streamed to
// each target through both: the same bytes, in every output room.
TEST(Decode, AgreedTableMatchesGlibcBig5) {
    bytes agreed;
    {
        Iconv glibc("UCS-2LE", "BIG5");
        const bytes &t = big5_table();
        for (size_t i = 0; i < t.size();) {
            const size_t n = static_cast<unsigned char>(t[i]) < 0x80 ? 1 : 2;
            const bytes code = t.substr(i, n);
            i += n;
            iconv(glibc.cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv_call(glibc.cd, code, 0, 8).out == decoder().convert(0, code).out) agreed += code;
        }
    }
    ASSERT_GT(agreed.size(), 20000u) << "most of the table";
    for (const char *to : decode_targets) {
        for (size_t room : {4, 9, 4096, 1 << 20}) {
            SCOPED_TRACE(std::string(to) + " room " + std::to_string(room));
            Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
            const Streamed a = stream(ours.cd, agreed, 5000, room), b = stream(glibc.cd, agreed, 5000, room);
            EXPECT_EQ(a.stop_err, 0);
            EXPECT_TRUE(a.out == b.out) << "output differs from glibc's BIG5";
        }
    }
}

TEST(Decode, DescriptorsInThreads) {
    bytes in, in950;
    for (int i = 0; i < 50; ++i) in += big5_text, in950 += big5_text + "\x80\xa3\xe1\x81\x40\xff";
    const bytes bad = in + "\x80" + in, bad950 = in950 + "\xa4\xff" + in950;
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    // Direct steps, and the step to INTERNAL before a loaded one.
    const struct {
        const char *from, *to;
        const bytes &in;
    } modes[] = {
        {"ICV-BIG5", "UTF-8", in},        {"ICV-BIG5", "UTF-16LE", in},  {"ICV-BIG5", "UTF-8//IGNORE", bad},
        {"ICV-BIG5", "UTF-16BE", in},     {"ICV-CP950", "UTF-8", in950}, {"ICV-CP950", "UCS-2LE//IGNORE", bad950},
        {"ICV-CP950", "UTF-16BE", in950},
    };
    constexpr int n = sizeof modes / sizeof modes[0];
    bytes expect[n];
    for (int m = 0; m < n; ++m) {
        Iconv cd(modes[m].to, modes[m].from);
        expect[m] = iconv_call(cd.cd, modes[m].in, 0, 1 << 16).out;
    }
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Iconv>> cd;
            for (const auto &m : modes) cd.push_back(std::make_unique<Iconv>(m.to, m.from));
            for (int i = 0; i < 300; ++i) {
                const int m = (t + i) % n;
                if (iconv_call(cd[m]->cd, modes[m].in, 0, 1 << 16).out != expect[m]) ++wrong[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// Where the adapter cannot find a loaded next step's function it runs the
// rest of the chain through iconv(3) on a descriptor of the same steps: a
// build that always does gives every call of the replays (to glibc's
// loaded UTF-16BE and ISO-8859-1 among them) as the usual one does.
TEST(Decode, NextStepsThroughIconvAsCalledDirectly) {
    // Every replay started before any is awaited: they run side by side.
    const auto runs = start_replays(ICV_TEST_GCONV_DIR, ICV_TEST_GCONV_VIA_ICONV_DIR);
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(profiles()[k]);
        const std::string a = replay_transcript(runs[k].first), b = replay_transcript(runs[k].second);
        EXPECT_GT(a.size(), 10000u) << a.substr(0, 2000);
        EXPECT_TRUE(a == b) << "the replays differ";
    }
}

} // namespace
