// libicvhost's detector on the modules the build makes: which codesets an
// input fits, the one chosen, where the others fail, and the same answer
// whatever pieces the input comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "icv/host.h"

namespace {

const char *const kReal = TEST_REAL_MODULE_DIR;

std::string detect(const std::string &in, icvh_detection &r) {
    if (icvh_detect(kReal, in.data(), in.size(), &r) != 0) return std::strerror(errno);
    return "";
}

const icvh_candidate *find(const icvh_detection &r, const char *name) {
    for (size_t i = 0; i < r.count; i++)
        if (std::strcmp(r.candidates[i].codeset, name) == 0) return &r.candidates[i];
    return nullptr;
}

std::string chosen(const icvh_detection &r) { return r.chosen < 0 ? "-" : r.candidates[r.chosen].codeset; }

bool have(const char *name) {
    icvh_detection r;
    return detect("", r).empty() && find(r, name) != nullptr;
}

std::string hex(const icvh_place &p) {
    std::string s;
    char b[4];
    for (unsigned i = 0; i < p.len && i < sizeof p.bytes; i++) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p.bytes[i]);
        s += b;
    }
    return s;
}

std::string place_text(const icvh_place &p) {
    return std::to_string(p.offset) + "@" + std::to_string(p.line) + ":" + std::to_string(p.column) + " " + hex(p);
}

// Every field of a detection, for comparing two.
std::string all_of(const icvh_detection &r) {
    std::string s = std::to_string(r.count) + " " + std::to_string(r.chosen) + " " + std::to_string(r.bytes) + "\n";
    for (size_t i = 0; i < r.count; i++) {
        const icvh_candidate &c = r.candidates[i];
        s += std::string(c.codeset) + " " + std::to_string(c.fit) + " " + std::to_string(c.problems) + " " +
             std::to_string(c.first_incomplete) + " " + std::to_string(c.doubtful);
        if (c.problems > 0) s += " " + place_text(c.first_problem);
        if (c.doubtful > 0) s += " " + place_text(c.first_doubtful);
        s += "\n";
    }
    return s;
}

TEST(Detect, CandidatesComeNarrowestFirst) {
    icvh_detection r;
    ASSERT_EQ(detect("plain text\n", r), "");
    std::vector<std::string> names;
    for (size_t i = 0; i < r.count; i++) names.emplace_back(r.candidates[i].codeset);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "ASCII");
    EXPECT_EQ(names[1], "UTF-8");
    // The wide forms only where the input is plainly wide.
    for (const std::string &n : names) EXPECT_TRUE(n != "UCS-2LE" && n != "UTF-16LE") << n;
    auto at = [&](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("BIG5"), at("CP950"));
    if (have("BIG5-HKSCS")) {
        EXPECT_LT(at("CP950"), at("BIG5-HKSCS"));
    }
    if (have("BIG5-WEB")) {
        EXPECT_EQ(at("BIG5-WEB"), static_cast<long>(names.size()) - 1);
    }
    EXPECT_EQ(chosen(r), "ASCII");
}

// The codes where the profiles part: what is chosen, and the code that
// ruled out the narrower ones.
TEST(Detect, TiesSettledByTheCodesUsed) {
    const bool hk = have("BIG5-HKSCS"), web = have("BIG5-WEB");
    struct Case {
        std::string in;
        std::string chosen;
        const char *ruled_out; // a candidate before the chosen one
        unsigned long long line, column, offset;
        const char *bytes; // its first problem (or doubtful code)
    } cases[] = {
        {"\xA4\xA4\xA4\xE5\n", "BIG5", "UTF-8", 1, 1, 0, "A4"},
        {"A\n\xA4\xA4\xA3\xE1", "CP950", "BIG5", 2, 2, 4, "A3 E1"},
        {"\xF9\xF9\n", "CP950", "BIG5", 1, 1, 0, "F9 F9"},
        {"\xA4\xA4\x87\x40", hk ? "BIG5-HKSCS" : "CP950", hk ? "CP950" : "BIG5", 1, 2, 2, hk ? "87 40" : "87"},
        {"\xA3\xE1\x87\x40", hk && web ? "BIG5-WEB" : "CP950", "BIG5", 1, 1, 0, "A3 E1"},
        {"caf\xC3\xA9\n", "UTF-8", "ASCII", 1, 4, 3, "C3"},
        {std::string("\xFF\xFE"
                     "A\0",
                     4),
         "UCS-2LE", "UTF-8", 1, 1, 0, "FF"},
    };
    for (const Case &c : cases) {
        icvh_detection r;
        ASSERT_EQ(detect(c.in, r), "");
        EXPECT_EQ(chosen(r), c.chosen) << c.in;
        const icvh_candidate *o = find(r, c.ruled_out);
        ASSERT_NE(o, nullptr) << c.ruled_out;
        EXPECT_LT(o - r.candidates, r.chosen) << c.in;
        const icvh_place &p = o->fit == ICVH_FAILS ? o->first_problem : o->first_doubtful;
        EXPECT_NE(o->fit, ICVH_FITS) << c.in;
        EXPECT_EQ(p.line, c.line) << c.in;
        EXPECT_EQ(p.column, c.column) << c.in;
        EXPECT_EQ(p.offset, c.offset) << c.in;
        EXPECT_EQ(hex(p), c.bytes) << c.in;
    }
}

TEST(Detect, PrivateUseAndNullsMakeAFitDoubtful) {
    icvh_detection r;
    ASSERT_EQ(detect("\xA4\xA4\x87\x40\xFA\x40", r), "");
    const icvh_candidate *cp = find(r, "CP950");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->fit, ICVH_FITS_PRIVATE);
    EXPECT_EQ(cp->doubtful, 2u);
    EXPECT_EQ(cp->first_doubtful.offset, 2u);

    // UCS-2LE without a mark, plain from its null bytes: the byte codesets
    // read it too, but only with null characters.
    const std::string wide("A\0B\0\n\0\x2D\x4E", 8);
    ASSERT_EQ(detect(wide, r), "");
    EXPECT_EQ(chosen(r), "UCS-2LE");
    const icvh_candidate *ascii = find(r, "ASCII");
    EXPECT_EQ(ascii->fit, ICVH_FITS_NULLS);
    EXPECT_EQ(ascii->doubtful, 3u);
    EXPECT_EQ(ascii->first_doubtful.offset, 1u);
}

TEST(Detect, CountsEveryProblemAndTellsACutOffCharacter) {
    icvh_detection r;
    // Strict Big5: 80 (one byte), A4 before a line feed (one byte, then the
    // line feed), A3 E1 (a code it lacks), and A4 cut off by the end.
    ASSERT_EQ(detect("\x80\xA4\n\xA3\xE1\xA4\x40\xA4", r), "");
    const icvh_candidate *b = find(r, "BIG5");
    EXPECT_EQ(b->fit, ICVH_FAILS);
    EXPECT_EQ(b->problems, 4u);
    EXPECT_EQ(b->first_incomplete, 0);
    ASSERT_EQ(detect("\xA4\x40\xA4", r), "");
    b = find(r, "BIG5");
    EXPECT_EQ(b->problems, 1u);
    EXPECT_EQ(b->first_incomplete, 1);
    EXPECT_EQ(b->first_problem.offset, 2u);
    EXPECT_EQ(r.chosen, -1);
}

// Any pieces give the same answer as the whole array, and one detector
// serves input after input.
TEST(Detect, PiecesGiveTheWholeAnswer) {
    const std::vector<std::string> parts = {
        "\xA4\xA4", "\xA3\xE1", "\x87\x40", "\xE4\xB8\xAD",       "\n",          "a", "\x80",
        "\xC3",     "\xF9\xF9", "\xFF\xFE", std::string(1, '\0'), "\xEF\xBB\xBF"};
    std::mt19937 rng(28);
    icvh_detector *d = icvh_detector_open(kReal);
    ASSERT_NE(d, nullptr) << icvh_error();
    for (int t = 0; t < 200; t++) {
        std::string in;
        for (int k = static_cast<int>(rng() % 24); k > 0; k--) in += parts[rng() % parts.size()];
        icvh_detection whole, pieces;
        ASSERT_EQ(detect(in, whole), "");
        for (size_t pos = 0; pos < in.size();) {
            size_t n = std::min<size_t>(1 + rng() % 5, in.size() - pos);
            ASSERT_EQ(icvh_detector_feed(d, in.data() + pos, n), 0);
            pos += n;
        }
        ASSERT_EQ(icvh_detector_end(d, &pieces), 0);
        EXPECT_EQ(all_of(pieces), all_of(whole)) << t;
    }
    icvh_detector_close(d);
}

TEST(Detect, RefusesWhatItCannotUse) {
    icvh_detection r;
    errno = 0;
    EXPECT_EQ(icvh_detector_feed(nullptr, "a", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(icvh_detect("/nonexistent-module-dir", "a", 1, &r), -1);
    EXPECT_EQ(errno, ENOENT);
    icvh_detector *d = icvh_detector_open(kReal);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(icvh_detector_end(d, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    icvh_detector_close(d);
}

} // namespace
