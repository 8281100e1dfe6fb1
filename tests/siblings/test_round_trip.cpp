// The lossless round trip through each Big5 profile of the module list:
// UCS-2LE, UTF-16LE or UTF-8 written as the profile with ILLEGAL_REPLACE_HEX |
// NON_ID_REPLACE_HEX and read back with ILLEGAL_RESTORE_HEX |
// NON_ID_RESTORE_HEX gives back the original bytes, for any input without
// escape-shaped text ("IL--" or "NI--" and two hexadecimal digits), without
// a byte-order mark (which the readers drop) and not ending inside a
// character.  And with default flags every character of the profile goes
// there and back unchanged.
#include <map>
#include <random>
#include <set>

#include "module_api.h"

using namespace sib;

namespace {

constexpr int HEX_OUT = ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;
constexpr int HEX_BACK = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

const module_api &mod(codeset from, codeset to) { return load(SIB_MODULE_DIR, from, to); }

// The Big5 profiles the list reads.
std::vector<codeset> profiles() {
    std::vector<codeset> v;
    for (const module_pair &p : listed_modules())
        if (is_big5(p.from) && std::find(v.begin(), v.end(), p.from) == v.end()) v.push_back(p.from);
    return v;
}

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

// Every character of a profile, read from its module alone: (bytes, code
// point) of each single byte and each lead and trail that converts with no
// problem.
const std::vector<std::pair<bytes, char32_t>> &table_chars(codeset profile) {
    static std::map<codeset, std::vector<std::pair<bytes, char32_t>>> cache;
    auto it = cache.find(profile);
    if (it != cache.end()) return it->second;
    std::vector<std::pair<bytes, char32_t>> r;
    const module_api &m = mod(profile, codeset::ucs2le);
    auto take = [&](const bytes &b) {
        handle h(m);
        const call c = convert(h, b, 8);
        if (c.ret == 0 && c.used == b.size() && c.out.size() == 2)
            r.push_back({b, char32_t(uint8_t(c.out[0]) | uint8_t(c.out[1]) << 8)});
    };
    for (int single = 0x80; single <= 0xFF; ++single) take(raw({single}));
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail <= 0x7E || trail >= 0xA1) take(raw({lead, trail}));
    return cache.emplace(profile, std::move(r)).first->second;
}

// How many characters of the BMP each profile reads (code page 950: ICU's
// windows-950-2000, two single bytes and 19,720 two-byte codes;
// Big5-HKSCS:2008: the single byte 0x80 and the 18,463 codes the C library
// reads, but for 1,713 beyond the BMP and 4 that stand for two characters;
// the web's big5: its 18,594 pointers, but for those same ones).
size_t expected_count(codeset profile) {
    switch (profile) {
    case codeset::cp950: return 2 + 19720;
    case codeset::big5hkscs: return 1 + 18463 - 1713 - 4;
    case codeset::big5web: return 18594 - 1713 - 4;
    default: return 13710;
    }
}

// The codes read only, with the codes their characters are written as ("?"
// where none is).
const std::map<bytes, bytes> &written_back(codeset profile) {
    static const std::map<bytes, bytes> none,
        cp950 =
            {
                {"\xA2\xA4", "\xF9\xF9"}, {"\xA2\xA5", "\xF9\xE9"}, {"\xA2\xA6", "\xF9\xEA"}, {"\xA2\xA7", "\xF9\xEB"},
                {"\xA2\xCC", "\xA4\x51"}, {"\xA2\xCE", "\xA4\xCA"}, {"\xF9\xFA", "\xA2\x7E"}, {"\xF9\xFB", "\xA2\xA1"},
                {"\xF9\xFC", "\xA2\xA2"}, {"\xF9\xFD", "\xA2\xA3"},
            },
        // The Big5 box drawing the C library reads beside HKSCS's own.
        hkscs = {
            {"\xA2\x7E", "\xF9\xFA"}, {"\xA2\xA1", "\xF9\xFB"}, {"\xA2\xA2", "\xF9\xFC"}, {"\xA2\xA3", "\xF9\xFD"},
            {"\xA2\xA4", "\xF9\xF9"}, {"\xA2\xA5", "\xF9\xE9"}, {"\xA2\xA6", "\xF9\xEA"}, {"\xA2\xA7", "\xF9\xEB"},
        };
    static const std::map<bytes, bytes> web = [] {
        // The web's encoder writes no code with a lead below 0xA1, and of
        // the others the first code of a character, the last for six.
        const std::u32string last_taken = U"\u2550\u255E\u2561\u256A\u5341\u5345";
        std::map<char32_t, bytes> chosen;
        for (const auto &[b, u] : table_chars(codeset::big5web)) {
            if (static_cast<unsigned char>(b[0]) < 0xA1) continue;
            if (!chosen.count(u) || last_taken.find(u) != std::u32string::npos) chosen[u] = b;
        }
        std::map<bytes, bytes> r;
        for (const auto &[b, u] : table_chars(codeset::big5web)) {
            const auto c = chosen.find(u);
            if (c == chosen.end())
                r[b] = "?";
            else if (c->second != b)
                r[b] = c->second;
        }
        return r;
    }();
    switch (profile) {
    case codeset::cp950: return cp950;
    case codeset::big5hkscs: return hkscs;
    case codeset::big5web: return web;
    default: return none;
    }
}

class EveryProfile : public ::testing::TestWithParam<codeset> {
protected:
    codeset profile() const { return GetParam(); }
    void expect_round_trip(codeset uni, const bytes &in, const std::vector<size_t> &there_chunks,
                           const std::vector<size_t> &back_chunks) const {
        bytes there, back;
        ASSERT_TRUE(run(mod(uni, profile()), HEX_OUT, in, there_chunks, &there)) << hex(in);
        ASSERT_TRUE(run(mod(profile(), uni), HEX_BACK, there, back_chunks, &back)) << hex(there);
        ASSERT_EQ(hex(back), hex(in)) << "via " << hex(there);
    }
};

TEST_P(EveryProfile, EveryCharacterThereAndBackWithDefaultFlags) {
    const auto &chars = table_chars(profile());
    ASSERT_EQ(chars.size(), expected_count(profile()));
    std::u32string text;
    bytes written;
    std::set<char32_t> seen;
    // Characters not written come back as the substitute.
    std::u32string unwritten, text_back;
    for (const auto &[b, u] : chars) {
        const auto w = written_back(profile()).find(b);
        text += u;
        written += w == written_back(profile()).end() ? b : w->second;
        if (w != written_back(profile()).end() && w->second == "?") unwritten += u;
        text_back += w != written_back(profile()).end() && w->second == "?" ? U'?' : u;
        seen.insert(u);
    }
    size_t written_twice = 0;
    for (const auto &[b, w] : written_back(profile())) written_twice += w != "?";
    const size_t unwritten_twice = unwritten.size() - std::set<char32_t>(unwritten.begin(), unwritten.end()).size();
    EXPECT_EQ(seen.size() + written_twice + unwritten_twice, chars.size()) << "characters read from two codes";
    for (codeset uni : {codeset::ucs2le, codeset::utf8, codeset::utf16le}) {
        SCOPED_TRACE(codeset_name(uni));
        const bytes in = encode(uni, text);
        bytes there, back;
        size_t nonid = 1;
        ASSERT_TRUE(one_call(mod(uni, profile()), 0, in, &there, &nonid));
        if (unwritten.empty()) {
            EXPECT_EQ(nonid, 0u);
        }
        EXPECT_TRUE(there == written);
        ASSERT_TRUE(one_call(mod(profile(), uni), 0, there, &back, &nonid));
        EXPECT_EQ(nonid, 0u);
        EXPECT_TRUE(back == encode(uni, text_back));
    }
}

TEST_P(EveryProfile, WholeBmpUcs2leThereAndBack) {
    std::vector<uint32_t> units;
    for (uint32_t u = 0; u <= 0xFFFF; ++u)
        if (u != 0xFEFF) units.push_back(u);
    ASSERT_FALSE(has_escape_text(units));
    bytes in;
    for (uint32_t u : units) in += static_cast<char>(u & 0xFF), in += static_cast<char>(u >> 8);
    expect_round_trip(codeset::ucs2le, in, {}, {});
}

TEST_P(EveryProfile, WholeBmpUtf8ThereAndBack) {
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
    const std::vector<std::pair<bytes, char32_t>> &chars;
    generator(unsigned seed, codeset profile) : rng(seed), chars(table_chars(profile)) {}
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
        case 2: return chars[below(chars.size())].second;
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

    // Characters of all planes as pairs, lone surrogates of either half and
    // the two noncharacters of the BMP; never a high surrogate last.
    bytes utf16le(bool prefix_letters) {
        for (;;) {
            std::vector<uint32_t> units;
            const size_t n = below(80);
            for (size_t i = 0; i < n; ++i) {
                switch (below(5)) {
                case 0: units.push_back(0xD800 + static_cast<uint32_t>(below(0x800))); break;
                case 1: units.push_back(below(2) ? 0xFFFE : 0xFFFF); break;
                default: {
                    const char32_t c = character(prefix_letters);
                    if (c >= 0x10000) {
                        units.push_back(0xD800 + ((c - 0x10000) >> 10));
                        units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
                    } else if (c != 0xFEFF) {
                        units.push_back(c);
                    }
                }
                }
            }
            if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.push_back('x');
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

// Writing the profile in any chunks, reading it back in one call.
TEST_P(EveryProfile, RandomInputsChunkedThereWholeBack) {
    generator g(20261221, profile());
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        expect_round_trip(codeset::ucs2le, g.ucs2le(true), g.chunks(), {});
        expect_round_trip(codeset::utf8, g.utf8(true), g.chunks(), {});
        expect_round_trip(codeset::utf16le, g.utf16le(true), g.chunks(), {});
        if (HasFatalFailure()) return;
    }
}

// Both ways in any chunks.  An escape is restored across calls, but a
// fragment of a prefix left pending at a call's end that the next call does
// not continue is written as text, and the next call's first character is
// then not tried as the start of an escape: "IL" then "IL--41" stays text.
// So here the inputs hold no "I" or "N" that could leave such a fragment
// right before an escape.
TEST_P(EveryProfile, RandomInputsChunkedBothWays) {
    generator g(1221, profile());
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        expect_round_trip(codeset::ucs2le, g.ucs2le(false), g.chunks(), g.chunks());
        expect_round_trip(codeset::utf8, g.utf8(false), g.chunks(), g.chunks());
        expect_round_trip(codeset::utf16le, g.utf16le(false), g.chunks(), g.chunks());
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile, ::testing::ValuesIn(profiles()),
                         [](const ::testing::TestParamInfo<codeset> &i) {
                             std::string n;
                             for (char c : std::string(codeset_name(i.param)))
                                 if (c != '-') n += c;
                             return n;
                         });

} // namespace
