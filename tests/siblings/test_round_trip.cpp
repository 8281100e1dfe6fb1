// The lossless round trip through Big5: UCS-2LE or UTF-8 written as Big5
// with ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX and read back with
// ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX gives back the original bytes,
// for any input without escape-shaped text ("IL--" or "NI--" and two
// hexadecimal digits), without a byte-order mark (which the readers drop)
// and not ending inside a character.  And with default flags every
// character of the table goes there and back unchanged.
#include <random>

#include "module_api.h"

using namespace sib;

namespace {

constexpr int HEX_OUT = ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;
constexpr int HEX_BACK = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

const module_api &mod(codeset from, codeset to) { return load(SIB_MODULE_DIR, from, to); }

// Converts `in` in chunks of the given sizes (the rest in one chunk), as a
// stream reader does: bytes of a character cut off by a chunk's end go again
// at the front of the next; a flush with an output buffer ends it.  Returns
// false when a call fails other than with E2BIG or the input cannot be
// finished.
bool run(const module_api &m, int flags, const bytes &in, const std::vector<size_t> &chunks, bytes *out,
         size_t *nonid = nullptr) {
    handle h(m, flags);
    out->clear();
    bytes carry;
    size_t pos = 0, count = 0;
    for (size_t i = 0; pos < in.size() || !carry.empty(); ++i) {
        const size_t n = i < chunks.size() ? std::min(chunks[i], in.size() - pos) : in.size() - pos;
        const bytes piece = carry + in.substr(pos, n);
        pos += n;
        const outcome o = convert_in_rooms(h, piece, 256);
        *out += o.out;
        count += o.nonid;
        if (o.overrun) return false;
        if (o.status == EINVAL && pos < in.size()) {
            carry = piece.substr(piece.size() - o.in_left);
            continue;
        }
        if (o.status != 0) return false;
        carry.clear();
    }
    const call f = reset(h, 64);
    *out += f.out;
    if (nonid) *nonid = count;
    return f.ret == 0;
}

bool one_call(const module_api &m, int flags, const bytes &in, bytes *out, size_t *nonid = nullptr) {
    return run(m, flags, in, {}, out, nonid);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Escape-shaped text in a sequence of characters (given as code values).
template <class Seq>
bool has_escape_text(const Seq &s) {
    for (size_t i = 0; i + 6 <= s.size(); ++i) {
        const bool il = s[i] == 'I' && s[i + 1] == 'L', ni = s[i] == 'N' && s[i + 1] == 'I';
        if ((il || ni) && s[i + 2] == '-' && s[i + 3] == '-' && s[i + 4] < 0x80 && is_hex(char(s[i + 4])) &&
            s[i + 5] < 0x80 && is_hex(char(s[i + 5])))
            return true;
    }
    return false;
}

// Every Big5 character of the table, read from the Big5 module itself:
// (Big5 bytes, code point).
const std::vector<std::pair<bytes, char32_t>> &table_chars() {
    static const std::vector<std::pair<bytes, char32_t>> v = [] {
        std::vector<std::pair<bytes, char32_t>> r;
        const module_api &m = mod(codeset::big5, codeset::ucs2le);
        for (int lead = 0xA1; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail > 0x7E && trail < 0xA1) continue;
                const bytes b = raw({lead, trail});
                handle h(m);
                const call c = convert(h, b, 8);
                if (c.ret == 0 && c.out.size() == 2)
                    r.push_back({b, char32_t(uint8_t(c.out[0]) | uint8_t(c.out[1]) << 8)});
            }
        return r;
    }();
    return v;
}

TEST(TableCharacters, EveryOneThereAndBackWithDefaultFlags) {
    ASSERT_EQ(table_chars().size(), 13710u);
    std::u32string text;
    bytes big5;
    for (const auto &[b, u] : table_chars()) {
        text += u;
        big5 += b;
    }
    for (codeset uni : {codeset::ucs2le, codeset::utf8}) {
        SCOPED_TRACE(codeset_name(uni));
        const bytes in = encode(uni, text);
        bytes there, back;
        size_t nonid = 1;
        ASSERT_TRUE(one_call(mod(uni, codeset::big5), 0, in, &there, &nonid));
        EXPECT_EQ(nonid, 0u);
        EXPECT_TRUE(there == big5);
        ASSERT_TRUE(one_call(mod(codeset::big5, uni), 0, there, &back, &nonid));
        EXPECT_EQ(nonid, 0u);
        EXPECT_TRUE(back == in);
    }
}

void expect_round_trip(codeset uni, const bytes &in, const std::vector<size_t> &there_chunks,
                       const std::vector<size_t> &back_chunks) {
    bytes there, back;
    ASSERT_TRUE(run(mod(uni, codeset::big5), HEX_OUT, in, there_chunks, &there)) << hex(in);
    ASSERT_TRUE(run(mod(codeset::big5, uni), HEX_BACK, there, back_chunks, &back)) << hex(there);
    ASSERT_EQ(hex(back), hex(in)) << "via " << hex(there);
}

TEST(WholeBmp, Ucs2leThereAndBack) {
    std::vector<uint32_t> units;
    for (uint32_t u = 0; u <= 0xFFFF; ++u)
        if (u != 0xFEFF) units.push_back(u);
    ASSERT_FALSE(has_escape_text(units));
    bytes in;
    for (uint32_t u : units) in += static_cast<char>(u & 0xFF), in += static_cast<char>(u >> 8);
    expect_round_trip(codeset::ucs2le, in, {}, {});
}

TEST(WholeBmp, Utf8ThereAndBack) {
    std::u32string text;
    for (char32_t u = 0; u <= 0xFFFF; ++u)
        if (u != 0xFEFF && !(u >= 0xD800 && u <= 0xDFFF)) text += u;
    text += U"\U00010000\U0001F600\U0010FFFF";
    bytes in = encode(codeset::utf8, text);
    // What strict reading rejects: surrogates, overlong forms, stray and
    // missing continuation bytes, bytes that never occur.
    in += raw({0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xC0, 0xAF, 0xE0, 0x80, 0xAF, 0xF0, 0x80, 0x80, 0x80,
               0x80, 0xBF, 0xC2, 0x41, 0xE4, 0xB8, 0x41, 0xF4, 0x90, 0x80, 0x80, 0xF5, 0xFE, 0xFF, 0x41});
    expect_round_trip(codeset::utf8, in, {}, {});
}

struct generator {
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    // ASCII text; 'I' and 'N' left out when no escape fragment may stand
    // before an escape (see ChunkedBothWays).
    char32_t ascii(bool prefix_letters) {
        static const char pool[] = "IL--NI--0123456789ABCDEFabcdef xyz\n\t\x7F";
        for (;;) {
            const char c = below(4) == 0 ? static_cast<char>(below(128)) : pool[below(sizeof pool - 1)];
            if (prefix_letters || (c != 'I' && c != 'N')) return static_cast<unsigned char>(c);
        }
    }
    char32_t character(bool prefix_letters) {
        switch (below(6)) {
        case 0:
        case 1: return ascii(prefix_letters);
        case 2: return table_chars()[below(table_chars().size())].second;
        case 3: return static_cast<char32_t>(0x80 + below(0x10000 - 0x80));
        case 4: return static_cast<char32_t>(0x10000 + below(0x100000));
        default: return static_cast<char32_t>(0x4E00 + below(0x9FFF - 0x4E00));
        }
    }

    bytes ucs2le(bool prefix_letters) {
        for (;;) {
            std::vector<uint32_t> units;
            const size_t n = below(80);
            for (size_t i = 0; i < n; ++i) {
                uint32_t u;
                switch (below(5)) {
                case 0: u = 0xD800 + static_cast<uint32_t>(below(0x800)); break; // lone surrogate halves
                case 1: u = below(2) ? 0xFFFE : 0xFFFF; break;
                default: u = character(prefix_letters) & 0xFFFF;
                }
                if (u != 0xFEFF) units.push_back(u);
            }
            if (has_escape_text(units)) continue;
            bytes b;
            for (uint32_t u : units) b += static_cast<char>(u & 0xFF), b += static_cast<char>(u >> 8);
            return b;
        }
    }

    bytes utf8(bool prefix_letters) {
        for (;;) {
            bytes b;
            std::u32string ascii_view; // the characters as the reader sees them, for the escape check
            const size_t n = below(80);
            for (size_t i = 0; i < n; ++i) {
                if (below(4) == 0) {
                    // Broken UTF-8: a random byte from 0x80 up, or a valid
                    // sequence cut short.
                    if (below(2)) {
                        b += static_cast<char>(0x80 + below(0x80));
                    } else {
                        const bytes full = encode(codeset::utf8, std::u32string(1, character(prefix_letters) | 0x800));
                        b += full.substr(0, 1 + below(full.size() - 1));
                    }
                    ascii_view += U'\uFFFD';
                    continue;
                }
                char32_t c = character(prefix_letters);
                if (c >= 0xD800 && c <= 0xDFFF) c = 0x41;
                b += encode(codeset::utf8, std::u32string(1, c));
                ascii_view += c;
            }
            b += 'x'; // never ends inside a character
            if (has_escape_text(ascii_view) || b.find("\xEF\xBB\xBF") != bytes::npos) continue;
            return b;
        }
    }

    std::vector<size_t> chunks() {
        std::vector<size_t> v;
        for (size_t i = 0, n = below(12); i < n; ++i) v.push_back(1 + below(below(2) ? 4 : 40));
        return v;
    }
};

// Writing Big5 in any chunks, reading it back in one call.
TEST(RandomInputs, ChunkedThereWholeBack) {
    generator g(20261221);
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        expect_round_trip(codeset::ucs2le, g.ucs2le(true), g.chunks(), {});
        expect_round_trip(codeset::utf8, g.utf8(true), g.chunks(), {});
        if (HasFatalFailure()) return;
    }
}

// Both ways in any chunks.  An escape is restored across calls, but a
// fragment of a prefix left pending at a call's end that the next call does
// not continue is written as text, and the next call's first character is
// then not tried as the start of an escape: "IL" then "IL--41" stays text.
// So here the inputs hold no "I" or "N" that could leave such a fragment
// right before an escape.
TEST(RandomInputs, ChunkedBothWays) {
    generator g(1221);
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        expect_round_trip(codeset::ucs2le, g.ucs2le(false), g.chunks(), g.chunks());
        expect_round_trip(codeset::utf8, g.utf8(false), g.chunks(), g.chunks());
        if (HasFatalFailure()) return;
    }
}

} // namespace
