// The portable kernel: plain C++ for every processor, eight characters a
// block.  An all-ASCII block is recognised in two 64-bit words and written
// as one; any other block goes character by character without branching on
// the kind of character.  UTF-8 input goes character by character, ASCII
// eight bytes at a time (thirty-two in long runs).
#include <algorithm>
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

// Runs of ASCII whose output may be this long go to memory in streaming
// stores where the processor has them: lines overwritten whole need no
// read for ownership, and an output of this size leaves the caches anyway.
constexpr size_t stream_from = size_t{1} << 20;

// Two words stored at o, aligned to 8 bytes, past the caches where the
// processor has a store for that (x86-64's movnti, a general-register
// store; AArch64's stnp); elsewhere as any store.  streamed() then orders
// them before what follows.
inline void stream_pair(unsigned char *o, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
    __builtin_ia32_movnti64(reinterpret_cast<long long *>(o), static_cast<long long>(a));
    __builtin_ia32_movnti64(reinterpret_cast<long long *>(o + 8), static_cast<long long>(b));
#elif defined(__aarch64__)
    __asm__ volatile("stnp %x0, %x1, [%2]" : : "r"(a), "r"(b), "r"(o) : "memory");
#else
    memcpy(o, &a, sizeof a);
    memcpy(o + 8, &b, sizeof b);
#endif
}
inline void streamed() {
#if defined(__x86_64__)
    __builtin_ia32_sfence();
#endif
}

// Packs the eight ASCII characters of a block (two words) into one word.
inline uint64_t packed_ascii(const uint64_t *w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const auto pack = [](uint64_t x) {
        x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
        return (x | x >> 16) & 0xFFFFFFFFu;
    };
    return pack(w[0]) | pack(w[1]) << 32;
#else
    unsigned char b[16], r[8];
    memcpy(b, w, sizeof b);
    for (size_t k = 0; k < block_chars; ++k) r[k] = b[2 * k];
    uint64_t x;
    memcpy(&x, r, sizeof x);
    return x;
#endif
}

// Streams whole lines of ASCII from UCS-2LE at p into the output at o,
// from the word boundary at or before o (at least 8 bytes of this run of
// ASCII are before o, and are written again as they stand) while all
// eight words of a step are ASCII.  Returns how far the output advanced
// past o (the input twice as far), or 0.
// Out of line: taken once in a megabyte, it would only crowd the registers
// of the loops it is called from.
__attribute__((noinline)) size_t stream_ascii_units(const unsigned char *p, const unsigned char *end, unsigned char *o,
                                                    unsigned char *oend, uint64_t high) {
    const size_t back = reinterpret_cast<uintptr_t>(o) & 7;
    const unsigned char *q = p - 2 * back;
    unsigned char *d = o - back;
    while (end - q >= 64 && oend - d >= 32) {
        __builtin_prefetch(q + 1024);
        uint64_t x[8];
        memcpy(x, q, sizeof x);
        if (((x[0] | x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) & high) != 0) break;
        stream_pair(d, packed_ascii(x), packed_ascii(x + 2));
        stream_pair(d + 16, packed_ascii(x + 4), packed_ascii(x + 6));
        q += 64;
        d += 32;
    }
    streamed();
    return d > o ? static_cast<size_t>(d - o) : 0;
}

// The eight ASCII characters of a block, read as two words, written as
// one.
inline void put_ascii_block(const uint64_t *w, unsigned char *o) {
    const uint64_t packed = packed_ascii(w);
    memcpy(o, &packed, sizeof packed);
}

inline bool stopped(uint32_t u, const stops *s) {
    return s != nullptr && (u == s->unit[0] || u == s->unit[1] || u == s->unit[2]);
}

size_t blocks_of(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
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
            put_ascii_block(w, o);
            p += 2 * block_chars;
            o += block_chars;
            // Long ASCII stretches stay in this loop, two blocks a step.
            const size_t steps = std::min(static_cast<size_t>(end - p) / (4 * block_chars),
                                          static_cast<size_t>(oend - o) / (4 * block_chars));
            for (size_t k = 0; k < steps; ++k) {
                uint64_t x[4];
                memcpy(x, p, sizeof x);
                if (((x[0] | x[1] | x[2] | x[3]) & high) != 0) break;
                put_ascii_block(x, o);
                put_ascii_block(x + 2, o + block_chars);
                p += 4 * block_chars;
                o += 2 * block_chars;
            }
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

// Large inputs in pieces, so that the streaming of long runs of ASCII stays
// out of the blocks' loop (where its code alone slowed mixed text by a
// tenth): between pieces, a run of ASCII that reaches a piece's end goes on
// in streaming stores while it lasts.
constexpr size_t piece = size_t{1} << 16;

size_t blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
              const stops *s) {
    if (s != nullptr || inlen < 2 * stream_from || room < stream_from) return blocks_of(tab, in, inlen, out, room, s);
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *const oend = *out + room;
    const uint64_t high = ascii_mask();
    for (;;) {
        const unsigned char *const stop = end - p > static_cast<ptrdiff_t>(piece) ? p + piece : end;
        p += blocks_of(tab, p, static_cast<size_t>(stop - p), out, static_cast<size_t>(oend - *out), s);
        // Before a character, or at the end: done.
        if (stop == end || stop - p >= static_cast<ptrdiff_t>(2 * block_chars) ||
            oend - *out < static_cast<ptrdiff_t>(2 * block_chars))
            return static_cast<size_t>(p - in);
        // The last eight characters written were ASCII: stream from there.
        uint64_t w[2];
        memcpy(w, p - 2 * block_chars, sizeof w);
        if (p - in >= static_cast<ptrdiff_t>(2 * block_chars) && ((w[0] | w[1]) & high) == 0 &&
            end - p >= static_cast<ptrdiff_t>(2 * stream_from) && oend - *out >= static_cast<ptrdiff_t>(stream_from)) {
            const size_t n = stream_ascii_units(p, end, *out, oend, high);
            p += 2 * n;
            *out += n;
        }
    }
}

// Whole words of ASCII, four at a time while they last.  Out of line: it
// runs only after a word of ASCII, and inlined into the UTF-8 loop its
// registers pushed the table's pointers out to the stack, which cost a
// tenth on calls of 64 bytes of real text.
__attribute__((noinline)) size_t ascii_words(const unsigned char *p, size_t n, unsigned char *o) {
    constexpr uint64_t high = 0x8080808080808080u;
    size_t i = 0;
    if (n >= stream_from) {
        // A long output streams: the first two words as they fall, then
        // from the 16-byte boundary after them while whole steps are ASCII.
        uint64_t w[2];
        memcpy(w, p, sizeof w);
        if (((w[0] | w[1]) & high) != 0) return 0;
        memcpy(o, w, sizeof w);
        i = 16 - (reinterpret_cast<uintptr_t>(o) & 15);
        for (uint64_t x[4]; n - i >= sizeof x; i += sizeof x) {
            memcpy(x, p + i, sizeof x);
            if (((x[0] | x[1] | x[2] | x[3]) & high) != 0) break;
            stream_pair(o + i, x[0], x[1]);
            stream_pair(o + i + 16, x[2], x[3]);
        }
        streamed();
        if (i < 16) i = 16; // nothing streamed: the first words are written
    }
    for (uint64_t w[4]; n - i >= sizeof w; i += sizeof w) {
        memcpy(w, p + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & high) != 0) break;
        memcpy(o + i, w, sizeof w);
    }
    for (uint64_t w; n - i >= 8; i += 8) {
        memcpy(&w, p + i, sizeof w);
        if ((w & high) != 0) break;
        memcpy(o + i, &w, sizeof w);
    }
    return i;
}

} // namespace

size_t portable_utf8_blocks(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                            unsigned char **out, size_t room, const stops *s) {
    const auto none = [](const unsigned char *, size_t, unsigned char *) { return size_t{0}; };
    if (far != nullptr)
        return s != nullptr ? utf8_direct<true, true>(tab, far, in, inlen, out, room, *s, none)
                            : utf8_direct<false, true>(tab, far, in, inlen, out, room, stops{}, ascii_words);
    return s != nullptr ? utf8_direct<true, false>(tab, far, in, inlen, out, room, *s, none)
                        : utf8_direct<false, false>(tab, far, in, inlen, out, room, stops{}, ascii_words);
}

extern const kernel portable_kernel = {
    .name = "portable",
    .blocks = blocks,
    .min_in = 2 * block_chars,
    .min_room = 2 * block_chars,
    .utf8_windows = nullptr,
};

} // namespace icv::big5_kernels
