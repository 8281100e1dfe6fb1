// Characters of the source codesets icvconv knows; see source_text.h.
#include "source_text.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "icv/generic_iconv.h"

namespace icvconv {

Source source_of(const char *canonical) {
    if (std::strcmp(canonical, "UCS-2LE") == 0) return Source::ucs2le;
    if (strcasecmp(canonical, "UTF-8") == 0 || strcasecmp(canonical, "UTF8") == 0) return Source::utf8;
    if (std::strcmp(canonical, "BIG5") == 0) return Source::big5;
    return Source::other;
}

namespace {

// A UTF-8 sequence: its length from the lead byte, then the range the
// second byte must fall in (which excludes overlong forms, surrogates and
// values above U+10FFFF); later bytes are 80 to BF.
size_t utf8_length(const unsigned char *p, size_t n) {
    unsigned b = p[0];
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b < 0xC2 || b > 0xF4) return 1;
    if (b < 0xE0) {
        need = 2;
    } else if (b < 0xF0) {
        need = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else {
        need = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    }
    for (size_t i = 1; i < need; i++) {
        if (i >= n) return 0;
        unsigned c = p[i];
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i;
    }
    return need;
}

bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

} // namespace

size_t char_length(Source src, const unsigned char *p, size_t n) {
    switch (src) {
    case Source::ucs2le: return n >= 2 ? 2 : 0;
    case Source::utf8: return utf8_length(p, n);
    case Source::big5:
        if (p[0] >= 0x81 && p[0] <= 0xFE) return n >= 2 ? 2 : 0;
        return 1;
    case Source::other: break;
    }
    return 1;
}

int ascii_value(Source src, const unsigned char *p, size_t len) {
    if (src == Source::ucs2le) return len == 2 && p[1] == 0 && p[0] < 0x80 ? p[0] : -1;
    return len == 1 && p[0] < 0x80 ? p[0] : -1;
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
    if (src == Source::big5) {
        // Trail bytes may look like letters: walk the characters.
        while (s < avail) {
            unsigned c = b[s];
            if (c >= 0x81 && c <= 0xFE) {
                if (s + 1 == avail) {
                    boundary = s;
                    return avail;
                }
                s += 2;
            } else if ((il && c == 'I') || (ni && c == 'N')) {
                return s;
            } else {
                s++;
            }
        }
        return avail;
    }
    if (src == Source::ucs2le) {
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
    if (src == Source::ucs2le) {
        // Attempts decide within six characters, so the walk may begin after
        // the last five units in a row that begin none: every call ending
        // there is whole, and only what follows needs looking at.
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
        size_t len = char_length(src, b + s, avail - s);
        if (need <= s)
            best = {s, false};
        else if (len != 0 && need <= s + len)
            best = {s, true};
        if (len == 0) return best;
        int c = ascii_value(src, b + s, len);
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
            size_t l = char_length(src, b + q, avail - q);
            if (l == 0) break;
            int d = ascii_value(src, b + q, l);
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
    if (done_ < base && fd_ >= 0) {
        char chunk[65536];
        while (done_ < base) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, base - done_));
            ssize_t n = pread(fd_, chunk, want, static_cast<off_t>(origin_ + done_));
            uint64_t before = done_;
            if (n <= 0) break;
            scan(chunk, done_, done_ + static_cast<uint64_t>(n));
            if (done_ == before) break;
        }
        done_ = base;
    }
    scan(buf, base, off);
}

uint64_t Lines::column(uint64_t off) const {
    switch (src_) {
    case Source::ucs2le: return (off - line_start_) / 2 + 1;
    case Source::other: return off - line_start_ + 1;
    case Source::utf8:
    case Source::big5: break;
    }
    return chars_ + 1;
}

void Lines::scan(const char *buf, uint64_t base, uint64_t to) {
    if (to <= done_) return;
    const char *p = buf + (done_ - base);
    const char *end = buf + (to - base);
    if (src_ == Source::utf8 || src_ == Source::big5) {
        // One character at a time: a Big5 trail byte may be a line feed.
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
            size_t len = char_length(src_, reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(end - p));
            if (len == 0) break; // the rest comes with the next scan
            p += len;
            chars_++;
        }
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
