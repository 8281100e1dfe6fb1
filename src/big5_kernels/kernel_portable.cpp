// The portable kernel: plain C++ for every processor, eight characters a
// block.  An all-ASCII block is recognised in two 64-bit words; any other
// block goes character by character without branching on the kind of
// character.  UTF-8 input goes character by character, ASCII eight bytes at
// a time.
#include <cstring>

#include "big5_kernels/kernels.h"
#include "encodings/BIG5/big5_tables.h"

namespace icv::big5_kernels {

namespace {

constexpr size_t block_chars = 8;

inline uint32_t unit_at(const unsigned char *p) { return p[0] | p[1] << 8; }

inline uint32_t lookup(uint32_t u) { return big5::pages[big5::page_index[u >> 8]][u & 0xFF]; }

// In memory order, the bits that are zero in every unit of an ASCII
// character, whatever the processor's byte order.
inline uint64_t ascii_mask() {
    static constexpr unsigned char bits[8] = {0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF};
    uint64_t m;
    memcpy(&m, bits, sizeof m);
    return m;
}

inline bool stopped(uint32_t u, const stops *s) {
    return s != nullptr && (u == s->unit[0] || u == s->unit[1] || u == s->unit[2]);
}

size_t blocks(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops *s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    // A character of a mixed block written as one byte also stores a
    // second, which the next character overwrites; the byte it covered is
    // kept here to put back when the last character written was such a one.
    bool by_mixed = false;
    unsigned char kept = 0;
    const uint64_t high = ascii_mask();
    while (end - p >= static_cast<ptrdiff_t>(2 * block_chars) && oend - o >= static_cast<ptrdiff_t>(2 * block_chars)) {
        uint64_t w[2];
        memcpy(w, p, sizeof w);
        if (((w[0] | w[1]) & high) == 0 && s == nullptr) {
            for (size_t k = 0; k < block_chars; ++k) o[k] = p[2 * k];
            p += 2 * block_chars;
            o += block_chars;
            by_mixed = false;
            continue;
        }
        for (size_t k = 0; k < block_chars; ++k) {
            const uint32_t u = unit_at(p);
            const uint32_t wide = (u >> 7) != 0;
            const uint32_t mask = 0u - wide;
            const uint32_t t = lookup(u);
            if ((t | ~mask) == 0 || stopped(u, s)) goto done; // unmappable, illegal, a mark or a stop
            const uint32_t pair = ((t >> 8 | t << 8) & mask) | (u & ~mask);
            kept = o[1];
            o[0] = static_cast<unsigned char>(pair);
            o[1] = static_cast<unsigned char>(pair >> 8);
            by_mixed = true;
            o += 1 + wide;
            p += 2;
        }
    }
done:
    if (by_mixed && unit_at(p - 2) < 0x80) *o = kept;
    *out = o;
    return static_cast<size_t>(p - in);
}

// UTF-8 character by character with the ASCII words in between: without
// shuffles to decode windows, that beats decoding into UCS-2LE first.
size_t utf8_blocks(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops *s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    while (end - p >= 3) {
        if (s == nullptr)
            for (uint64_t w; end - p >= 8 && oend - o >= 8; p += 8, o += 8) {
                memcpy(&w, p, sizeof w);
                if ((w & 0x8080808080808080u) != 0) break;
                memcpy(o, &w, sizeof w);
            }
        if (end - p < 3) break;
        const uint32_t b0 = p[0];
        if (b0 < 0x80) {
            if (o == oend || stopped(b0, s)) break;
            *o++ = static_cast<unsigned char>(b0);
            ++p;
            continue;
        }
        const uint32_t b1 = p[1], b2 = p[2];
        if ((b1 & 0xC0) != 0x80) break;
        uint32_t v;
        size_t len;
        if (b0 - 0xC2 < 0x1E) {
            v = (b0 & 0x1F) << 6 | (b1 & 0x3F);
            len = 2;
        } else {
            v = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            if (b0 - 0xE0 >= 0x10 || (b2 & 0xC0) != 0x80 || v < 0x800 || v - 0xD800 < 0x800) break;
            len = 3;
        }
        const uint32_t t = lookup(v);
        if (t == 0 || oend - o < 2) break; // unmappable, the mark, or no room
        o[0] = static_cast<unsigned char>(t >> 8);
        o[1] = static_cast<unsigned char>(t);
        o += 2;
        p += len;
    }
    *out = o;
    return static_cast<size_t>(p - in);
}

} // namespace

extern const kernel portable_kernel = {
    .name = "portable",
    .blocks = blocks,
    .min_in = 2 * block_chars,
    .min_room = 2 * block_chars,
    .utf8_blocks = utf8_blocks,
    .utf8_min_in = 16,
    .utf8_min_room = 16,
};

} // namespace icv::big5_kernels
