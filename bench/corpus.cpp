// Loading the benchmark's texts and deriving its corpora; see corpus.h.
#include "corpus.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bench {
namespace {

std::vector<unsigned char> slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// Lenient UTF-8 decoder: a malformed byte is skipped, so a damaged catalog
// costs a character, not the run.
void append_utf8(std::u32string &out, const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned b = s[i];
        size_t len;
        char32_t c;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            ++i;
            continue;
        }
        // A sequence cut off by the end of the string ends the decoding, which also keeps the loop
        // below from reading past n.
        if (i + len > n) break;
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Only the lead byte is skipped, since the byte that broke the sequence may start a
        // character itself: C3 41 still yields "A".
        if (!ok) {
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
}

// Bounds-checked reading of a catalog held in memory. The reader only refers to d, and the
// pointers str hands out point into it, so the bytes must outlive both.
struct MoReader {
    const std::vector<unsigned char> &d;
    bool swap = false;

    uint32_t u32(size_t off) const {
        // Out of range reads as 0, so a file too short for its magic number fails the magic test
        // and is skipped.
        if (off + 4 > d.size()) return 0;
        uint32_t v;
        memcpy(&v, &d[off], 4);
        return swap ? __builtin_bswap32(v) : v;
    }
    // String i of the table at table_off, or false when out of bounds.
    bool str(uint32_t table_off, uint32_t i, const unsigned char **p, size_t *n) const {
        // An entry is eight bytes, length then offset: entry 3 of a table at 28 starts at 52. The
        // sums use size_t because a damaged file's 32-bit offset and length could wrap around and
        // pass the bounds test.
        const size_t e = static_cast<size_t>(table_off) + 8ull * i;
        const uint32_t len = u32(e), off = u32(e + 4);
        if (e + 8 > d.size() || static_cast<size_t>(off) + len > d.size()) return false;
        *p = &d[off];
        *n = len;
        return true;
    }
};

// Appends the NUL-separated parts (plural forms) of a string, each ended by
// a newline; a context prefix ("ctx\x04") is dropped.
void append_parts(std::u32string &out, const unsigned char *p, size_t n, size_t *count) {
    size_t start = 0;
    // Running to i == n closes the last part, which has no NUL within n. "a\0b" with n 3 appends
    // "a" and "b", a newline after each, and adds 2 to *count; empty parts add nothing.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || p[i] == 0) {
            const unsigned char *s = p + start;
            size_t len = i - start;
            if (const void *eot = memchr(s, 0x04, len)) {
                const size_t skip = static_cast<const unsigned char *>(eot) - s + 1;
                s += skip;
                len -= skip;
            }
            if (len != 0) {
                append_utf8(out, s, len);
                out.push_back(U'\n');
                ++*count;
            }
            start = i + 1;
        }
    }
}

} // namespace

SourceText read_catalogs(const std::string &dir) {
    SourceText t;
    std::vector<std::string> files;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields no entries instead of an exception,
    // and the result stays empty.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".mo") files.push_back(e.path().string());
    // Directory order is unspecified; sorting makes the text the same on every run over the same
    // files.
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        const std::vector<unsigned char> d = slurp(path);
        MoReader r{d};
        const uint32_t magic = r.u32(0);
        if (magic == 0xde120495u) {
            // The magic number came out reversed, so the file has the other byte order and every
            // later u32 must swap.
            r.swap = true;
        } else if (magic != 0x950412deu) {
            continue;
        }
        const uint32_t count = r.u32(8), orig = r.u32(12), trans = r.u32(16);
        size_t before = t.strings;
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char *mp, *tp;
            size_t mn, tn;
            // A string out of bounds ends this catalog, but what was read before it is kept.
            if (!r.str(orig, i, &mp, &mn) || !r.str(trans, i, &tp, &tn)) break;
            if (mn == 0) continue; // the header entry
            size_t dummy = 0;
            append_parts(t.original, mp, mn, &dummy);
            append_parts(t.translated, tp, tn, &t.strings);
        }
        // Only a catalog that added at least one translated string is counted.
        if (t.strings != before) ++t.files;
    }
    if (t.files != 0) t.origin = "translated strings of " + std::to_string(t.files) + " catalogs in " + dir;
    return t;
}

SourceText read_ucs2le_file(const std::string &path) {
    SourceText t;
    const std::vector<unsigned char> d = slurp(path);
    // Low byte first: 2D 4E becomes 0x4E2D. An odd last byte is ignored.
    for (size_t i = 0; i + 1 < d.size(); i += 2) t.translated.push_back(d[i] | d[i + 1] << 8);
    if (!t.translated.empty()) {
        t.files = 1;
        t.strings = 1;
        t.origin = "shipped sample " + path;
        t.original = t.translated; // its ASCII part stands in for the msgids
    }
    return t;
}

std::u16string filter_text(const std::u32string &text, const std::function<bool(char32_t)> &keep) {
    std::u16string out;
    out.reserve(text.size());
    // The range test comes first, so keep is never called with a code point above 0xFFFF and may
    // index a table of 65536 entries.
    for (char32_t c : text)
        if (c <= 0xFFFF && keep(c)) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::u16string repeat_to(const std::u16string &base, size_t units) {
    std::u16string out;
    if (base.empty()) return out;
    out.reserve(units);
    while (out.size() < units) out.append(base, 0, std::min(base.size(), units - out.size()));
    return out;
}

std::u16string sprinkle_unmappable(const std::u16string &text, unsigned percent, size_t *replaced) {
    std::u16string out = text;
    uint64_t x = 0x9E3779B97F4A7C15ull; // fixed seed: the same corpus every run
    size_t n = 0;
    for (auto &c : out) {
        // A xorshift step; x must never be 0, as it would then stay 0. The low digits choose
        // whether to replace, the upper half chooses the syllable, from 0xAC00 to 0xAC00 + 11171 =
        // 0xD7A3.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        if (x % 100 < percent) {
            c = static_cast<char16_t>(0xAC00 + (x >> 32) % 11172); // Hangul syllables
            ++n;
        }
    }
    *replaced = n;
    return out;
}

std::u32string weave_characters(const std::u32string &base, const std::u32string &own, size_t every, size_t chars) {
    std::u32string out;
    if (base.empty()) return out;
    out.reserve(chars + base.size());
    size_t seen = 0, next = 0;
    // Whole passes over base are made, so the result may overshoot: 10 wanted from a base of 4
    // gives 12. seen and next carry over between passes, so replacements fall on different
    // characters when the count of non-ASCII ones is no multiple of every, which must not be 0.
    while (out.size() < chars)
        for (char32_t c : base) {
            if (c >= 0x80 && !own.empty() && ++seen % every == 0) {
                out += own[next];
                next = (next + 1) % own.size();
            } else {
                out += c;
            }
        }
    return out;
}

} // namespace bench
