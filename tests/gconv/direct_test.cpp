// The direct steps: Big5 read straight into UCS-2LE, UTF-16LE and UTF-8,
// call by call what the way through INTERNAL gives.
#include "gconv_support.h"

namespace {

using namespace gconvtest;

TEST(Direct, NamesReachTheirSteps) {
    const char *const ucs2 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "ISO-10646/UCS2/" : "UNICODELITTLE//";
    const struct {
        const char *name, *to; // the one step's target, or nullptr: through INTERNAL
    } cases[] = {
        {"UCS-2LE", ucs2},           {"ucs-2le", ucs2},
        {"UNICODELITTLE", ucs2},     {"UTF-16LE", "UTF-16LE//"},
        {"UTF16LE", "UTF-16LE//"},   {"UTF-8", "ISO-10646/UTF8/"},
        {"utf8", "ISO-10646/UTF8/"}, {"UTF-8//IGNORE", "ISO-10646/UTF8/"},
        {"UTF-16BE", nullptr},       {"UTF-16", nullptr},
        {"UTF-32LE", nullptr},       {"UCS-4", nullptr},
        {"ISO-8859-1", nullptr},
    };
    for (const std::string &p : profiles()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(p + " to " + c.name);
            const std::string r = route(c.name, charset(p).c_str());
            if (c.to != nullptr && (c.to != ucs2 || in_bmp(p))) {
                EXPECT_EQ(r, charset(p, "//>") + c.to);
            } else {
                EXPECT_EQ(r.rfind(charset(p, "//>INTERNAL INTERNAL>"), 0), 0u) << r;
            }
        }
    }
}

// The direct steps through <gconv.h>: the byte forms glibc sizes its
// buffers by, and the rule that such a step is the last.
TEST(Direct, StepsTellTheirForms) {
    const struct {
        const char *to;
        int min_to, max_to;
        bytes out; // of "A", U+4E00
    } cases[] = {
        {"UTF-16LE//", 2, 2, bytes("A\0\0\x4e", 4)},
        {"ISO-10646/UTF8/", 1, 3, "A\xe4\xb8\x80"},
    };
    for (const std::string &p : profiles()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(p + " to " + c.to);
            Step s(charset(p, "//").c_str(), c.to);
            ASSERT_EQ(s.init_status, __GCONV_OK);
            EXPECT_EQ(s.step_.__min_needed_from, 1);
            EXPECT_EQ(s.step_.__max_needed_from, 2);
            EXPECT_EQ(s.step_.__min_needed_to, c.min_to);
            EXPECT_EQ(s.step_.__max_needed_to, in_bmp(p) ? c.max_to : 4) << "beyond the BMP, 4 bytes";
            const StepResult r = s.call("A\xa4\x40", 16, 0);
            EXPECT_EQ(r.status, __GCONV_EMPTY_INPUT);
            EXPECT_EQ(hex(r.out), hex(c.out));
            // Not the last step: glibc never puts it there (nothing reads these
            // forms on from ICV-BIG5 more cheaply than INTERNAL does).
            std::vector<unsigned char> buf(16);
            __gconv_step_data data{};
            data.__outbuf = buf.data();
            data.__outbufend = buf.data() + buf.size();
            data.__statep = &data.__state;
            const unsigned char in[] = "A", *ip = in;
            size_t irr = 0;
            EXPECT_EQ(steplib().fct(&s.step_, &data, &ip, in + 1, nullptr, &irr, 0, 0), __GCONV_ILLEGAL_DESCRIPTOR);
        }
        EXPECT_EQ(Step(charset(p, "//").c_str(), "UTF-16BE//").init_status, __GCONV_NOCONV);
    }
}

// The UTF-16LE step hands on the UCS-2LE module's output as it stands:
// right only while no character of a profile's table lies beyond the BMP
// (UCS-2 cannot hold one) or is a surrogate.  The UTF-8 module's output of
// the table is the same text.
TEST(Direct, TableIsUtf16AsItStands) {
    for (const std::string &p : profiles()) {
        if (!in_bmp(p)) continue; // read into UTF-16LE by its own module
        SCOPED_TRACE(p);
        const bytes &table = table_of(p).b;
        const Module::Outcome ucs2 = module_file(p, "UCS-2LE").convert(0, table);
        ASSERT_EQ(ucs2.used, table.size());
        size_t surrogates = 0;
        for (size_t i = 0; i + 1 < ucs2.out.size(); i += 2) {
            const unsigned u = static_cast<unsigned char>(ucs2.out[i]) | static_cast<unsigned char>(ucs2.out[i + 1])
                                                                             << 8;
            surrogates += u >= 0xD800 && u <= 0xDFFF;
        }
        EXPECT_EQ(surrogates, 0u);
        const Module::Outcome utf8 = module_file(p, "UTF-8").convert(0, table);
        EXPECT_EQ(utf8.used, table.size());
        EXPECT_TRUE(utf8.out == reencode(ucs2.out, "UTF-8")) << "the UTF-8 module reads the table alike";
        EXPECT_TRUE(reencode(ucs2.out, "UTF-16LE") == ucs2.out);
    }
}

// Every call of a table of replays, whole and in small steps (every output
// room up to 9 bytes, input pieces of 1 to 3 bytes, resets with and
// without a buffer, long input over many rounds), in every mode, gives
// through the direct steps exactly what it gives through INTERNAL: output,
// return value, errno and the input consumed.  For each profile, the runs
// at once.
TEST(Direct, SameCallsAsThroughInternal) {
    const auto runs = start_replays(ICV_TEST_GCONV_DIR, ICV_TEST_GCONV_VIA_INTERNAL_DIR);
    std::vector<std::pair<std::string, std::string>> transcripts;
    for (const auto &r : runs) transcripts.emplace_back(replay_transcript(r.first), replay_transcript(r.second));
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string &p = profiles()[k];
        SCOPED_TRACE(p);
        const std::string &direct = transcripts[k].first, &via = transcripts[k].second;
        std::map<std::string, std::string> routes_direct, routes_via;
        std::vector<std::string> lines_direct, lines_via;
        const auto split = [](const std::string &text, std::map<std::string, std::string> &routes,
                              std::vector<std::string> &lines) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("route ", 0) == 0) {
                    const size_t colon = line.find(':');
                    routes[line.substr(6, colon - 6)] = line.substr(colon + 1);
                } else {
                    lines.push_back(line);
                }
            }
        };
        split(direct, routes_direct, lines_direct);
        split(via, routes_via, lines_via);
        // The two runs took the ways they are meant to compare.
        for (const char *to : {"UCS-2LE", "UNICODELITTLE", "UCS-2", "UTF-16LE", "UTF16LE", "UTF-8", "UTF8"}) {
            if (!in_bmp(p) && std::string(to).find("UCS-2") != std::string::npos) continue;
            if (!in_bmp(p) && std::string(to) == "UNICODELITTLE") continue;
            EXPECT_EQ(routes_direct[to].find("INTERNAL"), std::string::npos) << to << ":" << routes_direct[to];
            EXPECT_NE(routes_via[to].find(charset(p, "//>INTERNAL")), std::string::npos) << to << ":" << routes_via[to];
        }
        ASSERT_EQ(lines_direct.size(), lines_via.size()) << direct.substr(0, 2000);
        ASSERT_GT(lines_direct.size(), 1000u);
        size_t differ = 0;
        for (size_t i = 0; i < lines_direct.size(); ++i) {
            if (lines_direct[i] == lines_via[i]) continue;
            if (++differ <= 10) ADD_FAILURE() << "direct:   " << lines_direct[i] << "\nINTERNAL: " << lines_via[i];
        }
        EXPECT_EQ(differ, 0u) << "replays differ";
    }
}
} // namespace
