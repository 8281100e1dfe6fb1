// The portable kernel: plain C++ for every processor, eight characters a
// block.  An all-ASCII block is recognised in two 64-bit words; any other
// block goes character by character without branching on the kind of
// character.  UTF-8 input goes character by character, ASCII eight bytes at
// a time.
#include <cstring>

#include "big5_kernels/kernels.h"
#include "big5_kernels/utf8_blocks.h"

namespace icv::big5_kernels {

namespace {

constexpr size_t block_chars = 8;

inline uint32_t unit_at(const unsigned char *p) { return p[0] | p[1] << 8; }

inline uint32_t lookup(big5_encoding tab, uint32_t u) { return tab.pages[tab.page_index[u >> 8]][u & 0xFF]; }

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

size_t blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
              const stops *s) {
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
            const uint32_t t = lookup(tab, u);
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

// Whole words of ASCII.
inline size_t ascii_words(const unsigned char *p, size_t n, unsigned char *o) {
    size_t i = 0;
    for (uint64_t w; n - i >= 8; i += 8) {
        memcpy(&w, p + i, sizeof w);
        if ((w & 0x8080808080808080u) != 0) break;
        memcpy(o + i, &w, sizeof w);
    }
    return i;
}

size_t utf8_blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
                   const stops *s) {
    if (s != nullptr)
        return utf8_direct<true>(tab, in, inlen, out, room, *s,
                                 [](const unsigned char *, size_t, unsigned char *) { return size_t{0}; });
    return utf8_direct<false>(tab, in, inlen, out, room, stops{}, ascii_words);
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
