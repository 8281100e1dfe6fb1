// Characters of the source codesets icvconv knows; see source_text.h.
#include "source_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "encodings/BIG5/big5.h"
#include "encodings/BIG5/big5hkscs.h"
#include "encodings/BIG5/big5web.h"
#include "encodings/BIG5/cp950.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UCS-4/ucs4.h"
#include "encodings/UTF-16LE/utf16le.h"
#include "encodings/UTF-8/utf8.h"
#include "encodings/ucs_common.h"
#include "icv/generic_iconv.h"

namespace icvconv {

Source source_of(const char *canonical) {
    static const struct {
        const char *name;
        Source src;
    } known[] = {{"UCS-2LE", Source::ucs2le},       {"UTF-8", Source::utf8},       {"BIG5", Source::big5},
                 {"CP950", Source::cp950},          {"UTF-16LE", Source::utf16le}, {"UCS-4", Source::ucs4},
                 {"BIG5-HKSCS", Source::big5hkscs}, {"BIG5-WEB", Source::big5web}};
    for (const auto &k : known)
        if (std::strcmp(canonical, k.name) == 0) return k.src;
    return Source::other;
}

namespace {

using ReadFn = int32_t (*)(generic_iconv_state *, const char *, size_t, uint32_t *);

// A unit's reader, one character after another as a conversion reads: one
// record, zero-filled as a handle starts, its error cleared before each
// character.  The readers keep nothing else from one character to the next
// but the UCS-2 byte order, which the unit fixes.  Read is the function the
// unit's descriptor holds, named so that a walk over many characters
// inlines it.
template <ReadFn Read>
class UnitReader {
public:
    UnitReader() { st_.from_enc_udata = &order_; }
    UnitReader(const UnitReader &) = delete;
    UnitReader &operator=(const UnitReader &) = delete;

    // The length of what the reader takes at p, 0 when the bytes end inside
    // a character; err: its error (0, EILSEQ or EINVAL).
    size_t read(const unsigned char *p, size_t n, uint32_t &inc, int32_t &err) {
        st_.err = 0;
        int32_t len = Read(&st_, reinterpret_cast<const char *>(p), n, &inc);
        err = st_.err;
        return err == EINVAL ? 0 : static_cast<size_t>(len);
    }
    size_t length(const unsigned char *p, size_t n) {
        uint32_t inc;
        int32_t err;
        return read(p, n, inc, err);
    }

private:
    generic_iconv_state st_{};
    icv::unicode_udata order_{};
};

// f(reader) with the reader of src; Source::other has none (it is taken a
// byte at a time) and never comes here.
template <class F>
auto with_reader(Source src, F &&f) {
    switch (src) {
    case Source::ucs2le: {
        UnitReader<icv::ucs2::read_ucs2_char> r;
        return f(r);
    }
    case Source::utf8: {
        UnitReader<icv::utf8::read_utf8_char> r;
        return f(r);
    }
    case Source::utf16le: {
        UnitReader<icv::utf16le::read_utf16le_char> r;
        return f(r);
    }
    case Source::ucs4: {
        UnitReader<icv::ucs4::read_ucs4_char> r;
        return f(r);
    }
    case Source::big5: {
        UnitReader<icv::big5::read_big5_char<icv::big5::strict_profile>> r;
        return f(r);
    }
    case Source::big5hkscs: {
        UnitReader<icv::big5::read_big5_char<icv::big5hkscs::profile>> r;
        return f(r);
    }
    case Source::big5web: {
        UnitReader<icv::big5::read_big5_char<icv::big5web::profile>> r;
        return f(r);
    }
    case Source::cp950:
    case Source::other: break;
    }
    ICV_ASSERT(src == Source::cp950);
    UnitReader<icv::big5::read_big5_char<icv::cp950::profile>> r;
    return f(r);
}

const encoding_desc *unit_of(Source src) {
    switch (src) {
    case Source::ucs2le: return &ucs2le_desc;
    case Source::utf8: return &utf8_desc;
    case Source::utf16le: return &utf16le_desc;
    case Source::ucs4: return &ucs4_desc;
    case Source::big5: return &big5_desc;
    case Source::cp950: return &cp950_desc;
    case Source::big5hkscs: return &big5hkscs_desc;
    case Source::big5web: return &big5web_desc;
    case Source::other: break;
    }
    return nullptr;
}

bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool big5_family(Source src) {
    return src == Source::big5 || src == Source::cp950 || src == Source::big5hkscs || src == Source::big5web;
}

bool counts_characters(Source src) { return src == Source::utf8 || src == Source::utf16le || big5_family(src); }

// Sources of 16-bit code units, in which an ASCII character is a unit with
// a zero high byte.
bool units16(Source src) { return src == Source::ucs2le || src == Source::utf16le; }

uint32_t unit_at(const unsigned char *b) { return b[0] | static_cast<uint32_t>(b[1]) << 8; }
bool high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The ASCII character a piece is, else -1: what the restoration stage
// compares with the letters of an escape.
int ascii_of(const Piece &pc) { return !pc.illegal && pc.len != 0 && pc.inc < 0x80 ? static_cast<int>(pc.inc) : -1; }

} // namespace

Piece read_piece(Source src, const unsigned char *p, size_t n) {
    if (src == Source::other) return {1, false, p[0]};
    uint32_t inc = ICV_INC_NONE;
    int32_t err = 0;
    size_t len = with_reader(src, [&](auto &r) { return r.read(p, n, inc, err); });
    if (len == 0) return {};
    if (err != 0) return {len, true, 0};
    // A code the table lacks is read as a character; the module then finds
    // no Unicode value for it and takes it as illegal, of the same length.
    uint32_t ucs4[8];
    size_t ucs4_len = 0;
    if (inc != ICV_INC_NONE && unit_of(src)->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) return {len, true, 0};
    return {len, false, inc};
}

size_t char_length(Source src, const unsigned char *p, size_t n) {
    if (src == Source::other) return 1;
    return with_reader(src, [&](auto &r) { return r.length(p, n); });
}

// Follows the restoration stage through the characters: each step begins
// with an attempt at an escape that is decided by a later character (the
// first that does not fit, or the last of a complete escape), and goes on
// after the escape or after the one character.  A call may end at a step
// boundary when every attempt begun before it is decided inside the call
// (need <= at), or by the character at `at` itself, which the next call
// begins with (a flush).
namespace {

// The first offset from s on where a character the restore flags may begin
// an escape with stands; every character boundary up to it is a place to
// end a call when nothing before s is undecided.  avail when there is none,
// with the last character boundary in `boundary`.
size_t next_start(Source src, bool il, bool ni, const unsigned char *b, size_t s, size_t avail, size_t &boundary) {
    boundary = avail;
    if (big5_family(src)) {
        // A trail byte may look like a letter: walk the characters.  An
        // ASCII byte where a character begins is that character.
        return with_reader(src, [&](auto &reader) {
            while (s < avail) {
                unsigned c = b[s];
                if (c < 0x80) {
                    if ((il && c == 'I') || (ni && c == 'N')) return s;
                    s++;
                    continue;
                }
                size_t len = reader.length(b + s, avail - s);
                if (len == 0) {
                    boundary = s;
                    return avail;
                }
                s += len;
            }
            return avail;
        });
    }
    if (src == Source::ucs4) {
        // A letter is a whole unit of its value.
        size_t q = s;
        for (; avail - q >= 4; q += 4) {
            const uint32_t v = icv::ucs4::load(b + q);
            if ((il && v == 'I') || (ni && v == 'N')) return q;
        }
        boundary = q;
        return avail;
    }
    if (units16(src)) {
        // Four units at a time: a word holds a 16-bit lane equal to a letter
        // when the word XOR the letter repeated has a zero lane (the test
        // may also flag a lane above a true one, so the units are then
        // looked at one by one).
        const unsigned char x = il ? 'I' : 'N', y = ni ? 'N' : 'I';
        const unsigned char px[8] = {x, 0, x, 0, x, 0, x, 0}, py[8] = {y, 0, y, 0, y, 0, y, 0};
        uint64_t wx, wy;
        std::memcpy(&wx, px, 8);
        std::memcpy(&wy, py, 8);
        constexpr uint64_t kLow = 0x0001000100010001u, kHigh = 0x8000800080008000u;
        size_t q = s;
        while (avail - q >= 8) {
            uint64_t w;
            std::memcpy(&w, b + q, 8);
            uint64_t tx = w ^ wx, ty = w ^ wy;
            if ((((tx - kLow) & ~tx) | ((ty - kLow) & ~ty)) & kHigh) break;
            q += 8;
        }
        for (; avail - q >= 2; q += 2)
            if (b[q + 1] == 0 && (b[q] == x || b[q] == y)) return q;
        boundary = q;
        return avail;
    }
    // In UTF-8 a letter's byte is found with memchr: an ASCII byte always
    // stands for itself.
    const void *hi = il ? std::memchr(b + s, 'I', avail - s) : nullptr;
    const void *hn = ni ? std::memchr(b + s, 'N', avail - s) : nullptr;
    if (hi != nullptr || hn != nullptr) {
        const void *h = hi == nullptr ? hn : hn == nullptr ? hi : std::min(hi, hn);
        return static_cast<size_t>(static_cast<const unsigned char *>(h) - b);
    }
    if (src == Source::utf8) {
        size_t t = avail;
        while (t > s && avail - t < 3 && (b[t - 1] & 0xC0) == 0x80) t--;
        if (t > s) t--;
        if (char_length(src, b + t, avail - t) == 0) boundary = t;
    }
    return avail;
}

} // namespace

Cut restore_cut(Source src, int flags, const char *buf, size_t avail) {
    const bool il = (flags & ILLEGAL_RESTORE_HEX) != 0;
    const bool ni = (flags & NON_ID_RESTORE_HEX) != 0;
    const auto *b = reinterpret_cast<const unsigned char *>(buf);
    Cut best;
    size_t s = 0;
    // A high surrogate last (its partner, if any, cut off) begins a
    // character that no call may end inside: the input ends before it.
    if (src == Source::utf16le && (avail & ~size_t{1}) >= 2 && high_surrogate(unit_at(b + (avail & ~size_t{1}) - 2)))
        avail = (avail & ~size_t{1}) - 2;
    if (units16(src)) {
        // Attempts decide within six characters, so the walk may begin after
        // the last five units in a row that begin none: every call ending
        // there is whole, and only what follows needs looking at (a prefix
        // letter or the end, never the second half of a UTF-16LE pair).
        size_t run = 0;
        for (size_t q = avail & ~static_cast<size_t>(1); q >= 2; q -= 2) {
            bool start = b[q - 1] == 0 && ((il && b[q - 2] == 'I') || (ni && b[q - 2] == 'N'));
            run = start ? 0 : run + 1;
            if (run == 5) {
                s = q + 8;
                break;
            }
        }
    }
    size_t need = s; // end of the deciding character of every attempt so far
    while (s < avail) {
        if (need <= s && src != Source::other) {
            size_t boundary;
            size_t q = next_start(src, il, ni, b, s, avail, boundary);
            if (q >= avail) return {boundary, false};
            s = q;
        }
        Piece pc = read_piece(src, b + s, avail - s);
        size_t len = pc.len;
        if (need <= s)
            best = {s, false};
        else if (len != 0 && need <= s + len)
            best = {s, true};
        if (len == 0) return best;
        int c = ascii_of(pc);
        const char *prefix = il && c == 'I' ? "IL--" : ni && c == 'N' ? "NI--" : nullptr;
        if (prefix == nullptr) {
            need = std::max(need, s + len);
            s += len;
            continue;
        }
        size_t q = s + len;
        int k = 1;
        bool decided = false;
        while (q < avail) {
            Piece next = read_piece(src, b + q, avail - q);
            size_t l = next.len;
            if (l == 0) break;
            int d = ascii_of(next);
            if (k < 4 ? d != prefix[k] : !is_hex(d)) {
                need = std::max(need, q + l);
                s += len;
                decided = true;
                break;
            }
            q += l;
            if (++k == 6) {
                need = std::max(need, q);
                s = q;
                decided = true;
                break;
            }
        }
        if (!decided) return best;
    }
    if (s == avail && need <= s) best = {s, false};
    return best;
}

void Lines::seek(const char *buf, uint64_t base, uint64_t off) {
    if (done_ < base) {
        // Read back from the file; chunks end anywhere, base on a boundary.
        char chunk[65536];
        while (fd_ >= 0 && done_ < base) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, base - done_));
            ssize_t n = pread(fd_, chunk, want, static_cast<off_t>(origin_ + done_));
            uint64_t before = done_;
            if (n <= 0) break;
            uint64_t to = done_ + static_cast<uint64_t>(n);
            scan(chunk, done_, to, to == base);
            if (done_ == before) break;
        }
        done_ = base; // what could not be read back is not counted
    }
    scan(buf, base, off, true);
}

uint64_t Lines::column(uint64_t off) const {
    if (counts_characters(src_)) return chars_ + 1;
    if (src_ == Source::ucs2le) return (off - line_start_) / 2 + 1;
    if (src_ == Source::ucs4) return (off - line_start_) / 4 + 1;
    return off - line_start_ + 1;
}

void Lines::scan(const char *buf, uint64_t base, uint64_t to, bool at_boundary) {
    if (to <= done_) return;
    const char *p = buf + (done_ - base);
    const char *end = buf + (to - base);
    if (src_ == Source::ucs4) {
        // Whole units; a line feed is the unit 0000000A.  Bytes of a unit
        // cut off by `to` come with the next scan.
        const char *q = p;
        while (end - q >= 4) {
            const uint32_t v = icv::ucs4::load(q);
            q += 4;
            if (v == '\n') {
                line_++;
                line_start_ = base + static_cast<uint64_t>(q - buf);
            }
        }
        if (at_boundary) q = end;
        done_ = base + static_cast<uint64_t>(q - buf);
        return;
    }
    if (src_ == Source::utf16le) {
        // Unit by unit: a line feed is the unit 000A, a surrogate pair one
        // character, any other unit one (a lone surrogate or the mark too).
        const auto *u = reinterpret_cast<const unsigned char *>(p);
        const auto *const e = reinterpret_cast<const unsigned char *>(end);
        while (e - u >= 2) {
            const uint32_t c = unit_at(u);
            size_t len = 2;
            if (high_surrogate(c)) {
                if (e - u < 4) {
                    // Its partner lies past `to`: when that is a boundary,
                    // the surrogate is a character of its own.
                    if (!at_boundary) break;
                } else if (low_surrogate(unit_at(u + 2))) {
                    len = 4;
                }
            }
            u += len;
            if (c == '\n') {
                line_++;
                line_start_ = base + static_cast<uint64_t>(reinterpret_cast<const char *>(u) - buf);
                chars_ = 0;
            } else {
                chars_++;
            }
        }
        // A last odd byte at a boundary is a cut-off character of its own.
        if (e - u == 1 && at_boundary) {
            u++;
            chars_++;
        }
        done_ = base + static_cast<uint64_t>(reinterpret_cast<const char *>(u) - buf);
        return;
    }
    if (counts_characters(src_)) {
        // One character at a time: a Big5 trail byte may look like ASCII.
        // Where a character begins, an ASCII byte is that character.
        p = with_reader(src_, [&](auto &reader) {
            while (p < end) {
                auto c = static_cast<unsigned char>(*p);
                if (c < 0x80) {
                    p++;
                    if (c == '\n') {
                        line_++;
                        line_start_ = base + static_cast<uint64_t>(p - buf);
                        chars_ = 0;
                    } else {
                        chars_++;
                    }
                    continue;
                }
                size_t len = reader.length(reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(end - p));
                if (len == 0) {
                    if (!at_boundary) break; // the rest comes with the next scan
                    // An illegal sequence that the byte after `to` decided.
                    len = static_cast<size_t>(end - p);
                }
                p += len;
                chars_++;
            }
            return p;
        });
        done_ = base + static_cast<uint64_t>(p - buf);
        return;
    }
    uint64_t stop = to;
    while (p < end) {
        const void *hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (hit == nullptr) break;
        const char *q = static_cast<const char *>(hit);
        uint64_t off = base + static_cast<uint64_t>(q - buf);
        if (src_ == Source::other) {
            line_++;
            line_start_ = off + 1;
            p = q + 1;
        } else if (off % 2 != 0) {
            p = q + 1;
        } else if (q + 1 == end) {
            stop = off; // the unit's other byte comes with the next scan
            break;
        } else {
            if (q[1] == 0) {
                line_++;
                line_start_ = off + 2;
            }
            p = q + 2;
        }
    }
    done_ = stop;
}

} // namespace icvconv
