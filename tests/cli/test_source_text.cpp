// icvconv's knowledge of source characters: their lengths, line and column
// locations, and where a call may end under the restore flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "encodings/BIG5/big5.h"
#include "encodings/BIG5/cp950.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UCS-4/ucs4.h"
#include "encodings/UTF-16LE/utf16le.h"
#include "encodings/UTF-8/utf8.h"
#include "encodings/ucs_common.h"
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

// Code values as UCS-4 in the host's byte order.
std::string u32(std::initializer_list<uint32_t> values) {
    std::string s;
    for (uint32_t v : values) s.append(reinterpret_cast<const char *>(&v), 4);
    return s;
}
std::string u32(const std::string &ascii) {
    std::string s;
    for (unsigned char c : ascii) s += u32({c});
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

TEST(SourceText, PiecesOfEachSource) {
    struct Case {
        Source src;
        std::string bytes;
        size_t len;
        bool illegal;
    };
    const std::vector<Case> cases = {
        {Source::ucs2le, "A", 0, false},
        {Source::ucs2le, std::string("\x00\xD8", 2), 2, true},
        {Source::utf16le, "A", 0, false},
        {Source::utf16le, std::string("\x3D\xD8\x00\xDE", 4), 4, false}, // a pair
        {Source::utf16le, "\x3D\xD8", 0, false},                         // cut off
        {Source::utf16le, std::string("\x3D\xD8\x00", 3), 0, false},
        {Source::utf16le, std::string("\x00\xD8\x41\x00", 4), 2, true}, // a lone high surrogate
        {Source::utf16le, std::string("\x00\xDC\x00\xD8", 4), 2, true}, // a reversed pair
        {Source::utf16le, "\xFF\xFE", 2, false},                        // the mark
        {Source::utf16le, "\xFE\xFF", 2, false},                        // U+FFFE
        {Source::ucs4, u32({0x1F600}), 4, false},
        {Source::ucs4, u32({0xFEFF}), 4, false}, // the mark
        {Source::ucs4, u32({0xDC00}), 4, true},
        {Source::ucs4, u32({0x110000}), 4, true},
        {Source::ucs4, u32({0x41}).substr(0, 3), 0, false},
        {Source::utf8, "A", 1, false},
        {Source::utf8, "\xC3\xA9", 2, false},
        {Source::utf8, "\xC3", 0, false}, // cut off
        {Source::utf8, "\xE4\xB8\xAD", 3, false},
        {Source::utf8, "\xE4\xB8", 0, false},
        {Source::utf8, "\xE4\xB8\xE4", 2, true},     // maximal ill-formed subsequence
        {Source::utf8, "\xE0\x80\x80", 1, true},     // overlong: the lead alone
        {Source::utf8, "\xED\xA0\x80", 1, true},     // surrogate
        {Source::utf8, "\xF4\x90\x80\x80", 1, true}, // above U+10FFFF
        {Source::utf8, "\xF0\x9F\x98\x80", 4, false},
        {Source::utf8, "\x80", 1, true},
        {Source::utf8, "\xC0\xAF", 1, true},
        {Source::utf8, "\xFF", 1, true},
        {Source::big5, "\xA4\x40", 2, false},
        {Source::big5, "\xA4", 0, false},
        {Source::big5, "\xA4\n", 1, true},   // a lead never takes an ASCII byte it makes no character with
        {Source::big5, "\xA4\"", 1, true},   // nor one outside the trails
        {Source::big5, "\xC8I", 1, true},    // a well-formed code the table lacks
        {Source::big5, "\xA4\x80", 2, true}, // a non-ASCII byte is taken with the lead
        {Source::big5, "\xA3\xE1", 2, true}, // well formed, but no character of strict Big5
        {Source::big5, "\x81\x40", 1, true}, // no lead below 0xA1
        {Source::big5, "\x80", 1, true},
        {Source::big5, "\xFF", 1, true},
        {Source::big5, "I", 1, false},
        {Source::cp950, "\x81\x40", 2, false},
        {Source::cp950, "\xA3\xE1", 2, false}, // the euro sign
        {Source::cp950, "\xC8I", 2, false},
        {Source::cp950, "\x81\"", 1, true},
        {Source::cp950, "\x81\x7F", 1, true},
        {Source::cp950, "\xA3\xFE", 2, true},
        {Source::cp950, "\x80", 1, false}, // U+0080
        {Source::cp950, "\xFF", 1, false}, // U+F8F8
        {Source::cp950, "\xFE", 0, false},
    };
    for (const Case &c : cases) {
        icvconv::Piece pc =
            icvconv::read_piece(c.src, reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(pc.len, c.len) << static_cast<int>(c.src) << " " << c.bytes;
        EXPECT_EQ(pc.illegal, c.illegal) << static_cast<int>(c.src) << " " << c.bytes;
        EXPECT_EQ(len_of(c.src, c.bytes), c.len) << static_cast<int>(c.src) << " " << c.bytes;
    }
}

TEST(SourceText, PiecesAreWhatTheModulesDescriptorsRead) {
    // Every input of one and two bytes, and of three with a third byte from
    // each class a reader tells apart, against the descriptor the modules
    // read with, called on a fresh record as a handle's first read is.
    const struct {
        Source src;
        const encoding_desc *desc;
    } units[] = {{Source::ucs2le, &ucs2le_desc},
                 {Source::utf8, &utf8_desc},
                 {Source::utf16le, &utf16le_desc},
                 {Source::big5, &big5_desc},
                 {Source::cp950, &cp950_desc}};
    const unsigned char thirds[] = {0x00, 0x0A, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (const auto &u : units) {
        for (unsigned x = 0; x < 0x10000; x++) {
            for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
                if (n == 1 && (x & 0xFF) != 0) continue;
                for (unsigned char third : thirds) {
                    if (n < 3 && third != 0) break;
                    const unsigned char b[3] = {static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x),
                                                third};
                    generic_iconv_state st{};
                    icv::unicode_udata order{};
                    st.from_enc_udata = &order;
                    uint32_t inc = ICV_INC_NONE;
                    int32_t r = u.desc->read_char(&st, reinterpret_cast<const char *>(b), n, &inc);
                    size_t want = st.err == EINVAL ? 0 : static_cast<size_t>(r);
                    uint32_t ucs4[8];
                    size_t ucs4_len = 0;
                    bool illegal = st.err == EILSEQ || (st.err == 0 && inc != ICV_INC_NONE &&
                                                        u.desc->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0);
                    icvconv::Piece pc = icvconv::read_piece(u.src, b, n);
                    ASSERT_EQ(pc.len, want) << static_cast<int>(u.src) << " " << std::hex << x << " n " << n;
                    ASSERT_EQ(pc.illegal, illegal) << static_cast<int>(u.src) << " " << std::hex << x << " n " << n;
                    if (!illegal && want != 0) {
                        ASSERT_EQ(pc.inc, inc);
                    }
                    ASSERT_EQ(icvconv::char_length(u.src, b, n), want);
                }
            }
        }
    }
}

TEST(SourceText, LinesAndColumnsCountCharacters) {
    struct Case {
        Source src;
        std::string data;
        uint64_t off;
        Where at;
    };
    const std::string bom("\xFF\xFE", 2), pair("\x3D\xD8\x00\xDE", 4);
    const std::vector<Case> cases = {
        {Source::ucs2le, u16("ab\ncd"), 10, {2, 3}},
        {Source::ucs2le, bom + u16("x"), 4, {1, 3}},                         // the mark is a column
        {Source::ucs2le, std::string("\x0A\x41", 2) + u16("\n"), 4, {2, 1}}, // U+410A is no line feed
        // In UTF-16LE a pair is one column; a lone surrogate is one too.
        {Source::utf16le, u16("a") + pair + u16("b\nc"), 6, {1, 3}},
        {Source::utf16le, u16("a") + pair + u16("b\nc"), 10, {2, 1}},
        {Source::utf16le, bom + std::string("\x00\xD8", 2) + pair + u16("x"), 10, {1, 5}},
        {Source::utf16le, std::string("\x0A\xD8\x0A\xDC", 4) + u16("\nz"), 6, {2, 1}},
        // In UCS-4 columns are units; 0A in another byte is no line feed.
        {Source::ucs4, u32({'a', 0x0A00, '\n', 0x1F600, 'b'}), 16, {2, 2}},
        {Source::ucs4, u32({0xD800, 0x10A, 'x'}), 8, {1, 3}},
        {Source::utf8, "a\xC3\xA9\xE4\xB8\xADz\nq", 6, {1, 4}},
        {Source::utf8, "a\xC3\xA9\xE4\xB8\xADz\nq", 9, {2, 2}},
        {Source::utf8,
         "\xE4\xB8"
         "A\x80"
         "b",
         4,
         {1, 4}}, // ill-formed pieces are columns
        {Source::utf8, "\xF0\x9F\x98\x80x", 4, {1, 2}},
        // Each E4 B8 is one piece, though only the byte after it decides.
        {Source::utf8, "ab\xE4\xB8\xE4\xB8\xE4\xB8X\xFF", 4, {1, 4}},
        {Source::utf8, "ab\xE4\xB8\xE4\xB8\xE4\xB8X\xFF", 6, {1, 5}},
        {Source::utf8, "ab\xE4\xB8\xE4\xB8\xE4\xB8X\xFF", 9, {1, 7}},
        {Source::cp950, "\x80\x81\x40\xFF\n\x81\"x", 7, {2, 3}},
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
         {2, 1}}, // a lead never takes a line feed
        {Source::big5, "A\xA4\"x\xA4\nB", 4, {1, 5}},
        {Source::big5, "A\xA4\"x\xA4\nB", 6, {2, 1}},
        {Source::big5, "\x81\xA4\xA4\n", 3, {1, 3}}, // 81 starts no character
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
    // The letters are characters of their own only where the reader takes
    // them so; a character cut off at the end is never part of a call.
    const struct {
        Source src;
        std::string bytes;
        size_t at;
    } others[] = {
        {Source::big5, "\xA4IL--41", 7}, // A4 49 is one character
        {Source::big5, "\xC8IL--4", 1},  // C8 49 is none: "IL--4" may go on
        {Source::cp950, "\xC8IL--4", 6}, // but is a character of CP950
        {Source::cp950, "\x80IL--4", 1}, // and 80 one of its own
        {Source::big5, "ab\xA4", 2},
        {Source::cp950, "ab\x81", 2},
        {Source::utf8, "ab\xE4\xB8", 2},
        // A high surrogate last waits for its partner; a whole pair is a
        // character like any other.
        {Source::utf16le, u16("ab") + "\x3D\xD8", 4},
        {Source::utf16le, u16("ab") + std::string("\x3D\xD8\x00\xDE", 4), 8},
        {Source::utf16le, u16("abcdefgh") + "\x3D\xD8", 16},
        {Source::utf16le, std::string("\x3D\xD8\x00\xDE", 4) + u16("IL--41"), 16},
        {Source::utf16le, u16("xIL--41") + std::string("\x3D\xD8\x00", 3), 14},
        // A letter in UCS-4 is a whole unit: 49 in another byte is none.
        {Source::ucs4, u32({0x4900, 0x49}) + u32("L--41"), 28},
        {Source::ucs4, u32("abIL--4"), 8},
        {Source::ucs4, u32("ab") + u32({'c'}).substr(0, 2), 8},
    };
    for (const auto &c : others) {
        Cut cut = icvconv::restore_cut(c.src, both, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(cut.at, c.at) << c.bytes;
        EXPECT_FALSE(cut.flush) << c.bytes;
    }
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
            for (Source src :
                 {Source::ucs2le, Source::utf16le, Source::ucs4, Source::utf8, Source::big5, Source::cp950}) {
                const bool wide = src == Source::ucs2le || src == Source::utf16le;
                std::string b = src == Source::ucs4 ? u32(text) : wide ? u16(text) : text;
                size_t unit = src == Source::ucs4 ? 4 : wide ? 2 : 1;
                Cut got = icvconv::restore_cut(src, flags, b.data(), b.size());
                ASSERT_EQ(got.at, want.at * unit) << text << " flags " << flags;
                ASSERT_EQ(got.flush, want.flush) << text << " flags " << flags;
            }
        }
    }
}
