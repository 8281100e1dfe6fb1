// icvconv's knowledge of source characters: their lengths, line and column
// locations, and where a call may end under the restore flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "icv/generic_iconv.h"
#include "source_text.h"

using icvconv::Cut;
using icvconv::Lines;
using icvconv::Source;

namespace {

size_t len_of(Source s, const std::string &b) {
    return icvconv::char_length(s, reinterpret_cast<const unsigned char *>(b.data()), b.size());
}

std::string u16(const std::string &ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

struct Where {
    uint64_t line, column;
    bool operator==(const Where &) const = default;
};

// Locates off in data, streamed in pieces of `piece` bytes as a pipe is.
Where locate(Source s, const std::string &data, uint64_t off, size_t piece) {
    Lines lines(s, -1, 0);
    uint64_t base = 0;
    while (base + piece < off) {
        // Pieces end on character boundaries, as calls do.
        uint64_t to = base;
        while (to < base + piece) {
            size_t l = len_of(s, data.substr(static_cast<size_t>(to)));
            if (l == 0 || to + l > base + piece) break;
            to += l;
        }
        if (to == base) break;
        lines.streamed(data.data() + base, base, to);
        base = to;
    }
    lines.seek(data.data() + base, base, off);
    return {lines.line(), lines.column(off)};
}

} // namespace

TEST(SourceText, CharacterLengths) {
    struct Case {
        Source src;
        std::string bytes;
        size_t len;
    };
    const std::vector<Case> cases = {
        {Source::ucs2le, "A", 0},
        {Source::ucs2le, std::string("\x00\xD8", 2), 2},
        {Source::utf8, "A", 1},
        {Source::utf8, "\xC3\xA9", 2},
        {Source::utf8, "\xC3", 0}, // cut off
        {Source::utf8, "\xE4\xB8\xAD", 3},
        {Source::utf8, "\xE4\xB8", 0},
        {Source::utf8,
         "\xE4\xB8"
         "A",
         2},                                   // maximal ill-formed subsequence
        {Source::utf8, "\xE0\x80\x80", 1},     // overlong: the lead alone
        {Source::utf8, "\xED\xA0\x80", 1},     // surrogate
        {Source::utf8, "\xF4\x90\x80\x80", 1}, // above U+10FFFF
        {Source::utf8, "\xF0\x9F\x98\x80", 4},
        {Source::utf8, "\x80", 1},
        {Source::utf8, "\xC0\xAF", 1},
        {Source::utf8, "\xFF", 1},
        {Source::big5, "\xA4\x40", 2},
        {Source::big5, "\xA4", 0},
        {Source::big5, "\xA4\n", 2}, // a bad trail is taken with its lead
        {Source::big5, "\x80", 1},
        {Source::big5, "\xFF", 1},
        {Source::big5, "I", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(len_of(c.src, c.bytes), c.len) << static_cast<int>(c.src) << " " << c.bytes;
}

TEST(SourceText, LinesAndColumnsCountCharacters) {
    struct Case {
        Source src;
        std::string data;
        uint64_t off;
        Where at;
    };
    const std::string bom("\xFF\xFE", 2);
    const std::vector<Case> cases = {
        {Source::ucs2le, u16("ab\ncd"), 10, {2, 3}},
        {Source::ucs2le, bom + u16("x"), 4, {1, 3}},                         // the mark is a column
        {Source::ucs2le, std::string("\x0A\x41", 2) + u16("\n"), 4, {2, 1}}, // U+410A is no line feed
        {Source::utf8, "a\xC3\xA9\xE4\xB8\xADz\nq", 6, {1, 4}},
        {Source::utf8, "a\xC3\xA9\xE4\xB8\xADz\nq", 9, {2, 2}},
        {Source::utf8,
         "\xE4\xB8"
         "A\x80"
         "b",
         4,
         {1, 4}}, // ill-formed pieces are columns
        {Source::utf8, "\xF0\x9F\x98\x80x", 4, {1, 2}},
        {Source::big5,
         "\xA4\x40"
         "a\n\xA4\x40"
         "b",
         7,
         {2, 3}},
        {Source::big5,
         "\xA4\n"
         "x",
         2,
         {1, 2}}, // the trail is no line feed
        {Source::big5,
         "I\x81I"
         "c\n"
         "d",
         5,
         {2, 1}},
        {Source::other, "ab\ncd", 4, {2, 2}},
    };
    for (const Case &c : cases)
        for (size_t piece : {1, 2, 3, 5, 64}) {
            Where w = locate(c.src, c.data, c.off, piece);
            EXPECT_EQ(w.line, c.at.line) << c.data << " piece " << piece;
            EXPECT_EQ(w.column, c.at.column) << c.data << " piece " << piece;
        }
}

TEST(SourceText, RestoreCutsKeepAttemptsWhole) {
    constexpr int both = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
    struct Case {
        std::string text; // ASCII, as UCS-2LE
        int flags;
        size_t at; // in characters
        bool flush;
    };
    const std::vector<Case> cases = {
        {"abc", both, 3, false},
        {"abIL", both, 2, false},     // the attempt waits for more
        {"abIL--41", both, 8, false}, // a whole escape
        {"IL--41I", both, 6, false},
        {"IIx", both, 3, false}, // every attempt decided
        {"IIxI", both, 3, false},
        {"xyzIIIIIIII", both, 10, true}, // a run of prefix letters: flush before the last
        {"IL--4", both, 0, false},
        {"NIL--4", both, 0, false}, // "NI" fails at "L", but "IL--4" may go on
        {"NIL--4Gz", both, 8, false},
        {"IL--4G", both, 6, false},
        {"IL--4GI", both, 6, false},
        {"xIL-I", both, 4, true}, // "IL-" shown to be none by the "I" after it
        {"abIL", NON_ID_RESTORE_HEX, 4, false},
        {"abNI", ILLEGAL_RESTORE_HEX, 3, false},
    };
    for (const Case &c : cases) {
        std::string b = u16(c.text);
        Cut cut = icvconv::restore_cut(Source::ucs2le, c.flags, b.data(), b.size());
        EXPECT_EQ(cut.at, 2 * c.at) << c.text;
        EXPECT_EQ(cut.flush, c.flush) << c.text;
    }
    // Big5 trail bytes that look like "I" belong to their lead.
    std::string big5 = "\xA4I"
                       "L--41";
    Cut cut = icvconv::restore_cut(Source::big5, both, big5.data(), big5.size());
    EXPECT_EQ(cut.at, big5.size());
    EXPECT_FALSE(cut.flush);
    // A character cut off at the end is never part of a call.
    std::string utf8 = "ab\xE4\xB8";
    cut = icvconv::restore_cut(Source::utf8, both, utf8.data(), utf8.size());
    EXPECT_EQ(cut.at, 2u);
}

namespace {

// The rule without shortcuts: every step from the start, an attempt at an
// escape on each prefix letter.
Cut reference_cut(const std::string &text, bool il, bool ni) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    Cut best;
    size_t s = 0, need = 0, n = text.size();
    while (s < n) {
        if (need <= s)
            best = {s, false};
        else if (need <= s + 1)
            best = {s, true};
        const char *prefix = il && text[s] == 'I' ? "IL--" : ni && text[s] == 'N' ? "NI--" : nullptr;
        if (prefix == nullptr) {
            need = std::max(need, s + 1);
            s++;
            continue;
        }
        size_t k = 1;
        while (s + k < n && k < 6 && (k < 4 ? text[s + k] == prefix[k] : hex(text[s + k]))) k++;
        if (k == 6) {
            need = std::max(need, s + 6);
            s += 6;
        } else if (s + k < n) {
            need = std::max(need, s + k + 1);
            s++;
        } else {
            return best;
        }
    }
    if (need <= s) best = {s, false};
    return best;
}

} // namespace

TEST(SourceText, RestoreCutsAgreeWithTheStepByStepRule) {
    const char alphabet[] = "IIINNL--4Afxyz";
    uint32_t seed = 16;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 3000; round++) {
        std::string text;
        size_t len = next() % 60;
        for (size_t i = 0; i < len; i++) text += alphabet[next() % (sizeof alphabet - 1)];
        for (int flags : {ILLEGAL_RESTORE_HEX, NON_ID_RESTORE_HEX, ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX}) {
            bool il = (flags & ILLEGAL_RESTORE_HEX) != 0, ni = (flags & NON_ID_RESTORE_HEX) != 0;
            Cut want = reference_cut(text, il, ni);
            for (Source src : {Source::ucs2le, Source::utf8, Source::big5}) {
                std::string b = src == Source::ucs2le ? u16(text) : text;
                size_t unit = src == Source::ucs2le ? 2 : 1;
                Cut got = icvconv::restore_cut(src, flags, b.data(), b.size());
                ASSERT_EQ(got.at, want.at * unit) << text << " flags " << flags;
                ASSERT_EQ(got.flush, want.flush) << text << " flags " << flags;
            }
        }
    }
}
