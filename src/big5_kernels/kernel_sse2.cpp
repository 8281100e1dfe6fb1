// The SSE2 kernel, which every x86-64 processor runs: sixteen characters a
// block.  An all-ASCII block packs in one step, an all-wide block goes
// through the table in a tight loop, and a mixed one goes character by
// character without branching on the kind of character, half a block at a
// time.  UTF-8 input goes to the portable kernel's loop, character by
// character (without byte shuffles, decoding windows into UCS-2LE costs
// more, and the loop's speed does not depend on the kernel's width).
#include <emmintrin.h>

#include "big5_kernels/kernels.h"
#include "big5_kernels/utf8_blocks.h"

namespace icv::big5_kernels {

namespace {

inline uint32_t unit_at(const unsigned char *p) { return p[0] | p[1] << 8; }

inline uint32_t lookup(big5_encoding tab, uint32_t u) { return tab.pages[tab.page_index[u >> 8]][u & 0xFF]; }

inline bool is_stop(uint32_t u, const stops &s) { return u == s.unit[0] || u == s.unit[1] || u == s.unit[2]; }

inline bool holds_stop(__m128i v0, __m128i v1, const stops &s) {
    __m128i hit = _mm_setzero_si128();
    for (uint16_t u : s.unit) {
        const __m128i x = _mm_set1_epi16(static_cast<short>(u));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(v0, x), _mm_cmpeq_epi16(v1, x)));
    }
    return _mm_movemask_epi8(hit) != 0;
}

// Runs of ASCII whose output may be this long go to memory in streaming
// stores: lines overwritten whole need no read for ownership, and an
// output of this size leaves the caches anyway.
constexpr size_t stream_from = size_t{1} << 20;

// Streams whole lines of ASCII from UCS-2LE at p into the output at o,
// from the aligned vector at or before o (at least 16 bytes of this run of
// ASCII are before o, and are written again as they stand) while all
// eight vectors of a line are ASCII.  Returns how far the output advanced
// past o (the input twice as far), or 0.
// Out of line: taken once in a megabyte, it would only crowd the registers
// of the loops it is called from.
__attribute__((noinline)) size_t stream_ascii_units(const unsigned char *p, const unsigned char *end, unsigned char *o,
                                                    unsigned char *oend) {
    const size_t back = reinterpret_cast<uintptr_t>(o) & 15;
    const unsigned char *q = p - 2 * back;
    unsigned char *d = o - back;
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (end - q >= 128 && oend - d >= 64) {
        __m128i w[8];
        for (int k = 0; k < 8; ++k) w[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * k));
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(w[0], w[1]), _mm_or_si128(w[2], w[3])),
                                         _mm_or_si128(_mm_or_si128(w[4], w[5]), _mm_or_si128(w[6], w[7])));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, high), _mm_setzero_si128())) != 0xFFFF) break;
        for (int k = 0; k < 4; ++k)
            _mm_stream_si128(reinterpret_cast<__m128i *>(d + 16 * k), _mm_packus_epi16(w[2 * k], w[2 * k + 1]));
        q += 128;
        d += 64;
    }
    _mm_sfence();
    return d > o ? static_cast<size_t>(d - o) : 0;
}

template <bool Stopping>
size_t run(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops &s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    // An ASCII character of a mixed block also stores a second byte, which
    // the next character overwrites; the byte it covered is kept here to
    // put back when the last character written was such a one.
    bool by_mixed = false;
    unsigned char kept = 0;
    // Eight characters one by one (see below); false before one that is
    // not plain.
    const auto serial8 = [&]() __attribute__((always_inline)) {
        for (int k = 0; k < 8; ++k) {
            const uint32_t u = unit_at(p);
            // All masks, no branches: whether a character is ASCII is
            // what mixed text keeps changing, and a mispredicted branch
            // costs more than the table load done for ASCII too.  Every
            // table code has two bytes, so the width comes from the unit,
            // which keeps the output position independent of the table
            // loads.
            const uint32_t wide = (u >> 7) != 0;
            const uint32_t mask = 0u - wide;
            const uint32_t t = lookup(tab, u);
            // Unmappable, illegal, a mark or a stop.
            if (__builtin_expect((t | ~mask) == 0 || (Stopping && is_stop(u, s)), 0)) return false;
            const uint32_t pair = ((t >> 8 | t << 8) & mask) | (u & ~mask);
            kept = o[1];
            o[0] = static_cast<unsigned char>(pair);
            o[1] = static_cast<unsigned char>(pair >> 8);
            by_mixed = true;
            o += 1 + wide;
            p += 2;
        }
        return true;
    };
    // Eight characters of ASCII packed in one step, or one by one.
    const auto group8 = [&]() __attribute__((always_inline)) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (Stopping || _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(h, high), zero)) != 0xFFFF) return serial8();
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(h, h));
        by_mixed = false;
        o += 8;
        p += 16;
        return true;
    };

    while (end - p >= 32 && oend - o >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const int a0 = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v0, high), zero));
        const int a1 = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v1, high), zero));
        if ((a0 & a1) == 0xFFFF) {
            if (Stopping && holds_stop(v0, v1, s)) goto mixed;
            by_mixed = false;
            __m128i w0 = v0, w1 = v1;
            // Long ASCII stretches stay in this loop.
            for (;;) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w0, w1));
                p += 32;
                o += 16;
                if (end - p < 32 || oend - o < 32) break;
                w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
                const __m128i hi = _mm_and_si128(_mm_or_si128(w0, w1), high);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(hi, zero)) != 0xFFFF) break;
                if (Stopping && holds_stop(w0, w1, s)) break;
            }
            continue;
        }
        if ((a0 | a1) == 0) {
            for (int k = 0; k < 16; ++k) {
                const uint32_t t = lookup(tab, unit_at(p));
                if (t == 0) goto done; // unmappable, illegal or a mark
                o[0] = static_cast<unsigned char>(t >> 8);
                o[1] = static_cast<unsigned char>(t);
                by_mixed = false;
                o += 2;
                p += 2;
            }
            continue;
        }
    mixed:
        // Half a block at a time, as the portable kernel's blocks of eight:
        // a half of ASCII packs in one step.
        for (int half = 0; half < 2; ++half) {
            if (!Stopping && (half == 0 ? a0 : a1) == 0xFFFF) {
                const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(h, h));
                by_mixed = false;
                o += 8;
                p += 16;
                continue;
            }
            if (!serial8()) goto done;
        }
    }
    // The last blocks of eight as the portable kernel's, so that the end of
    // a run leaves its tail no more than that kernel leaves.
    while (end - p >= 16 && oend - o >= 16)
        if (!group8()) break;
done:
    if (by_mixed && unit_at(p - 2) < 0x80) *o = kept;
    *out = o;
    return static_cast<size_t>(p - in);
}

template <bool Stopping>
size_t ascii_vectors(const unsigned char *p, size_t n, unsigned char *o, const stops &s) {
    const __m128i s0 = _mm_set1_epi8(static_cast<char>(s.unit[0]));
    const __m128i s1 = _mm_set1_epi8(static_cast<char>(s.unit[1]));
    const __m128i s2 = _mm_set1_epi8(static_cast<char>(s.unit[2]));
    size_t i = 0;
    if (!Stopping && n >= stream_from) {
        // A long output streams (see run): the first vector unaligned, then
        // aligned lines while all four vectors are ASCII.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(v) != 0) return 0;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        i = 16 - (reinterpret_cast<uintptr_t>(o) & 15);
        for (; n - i >= 64; i += 64) {
            __m128i w[4];
            for (int k = 0; k < 4; ++k) w[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16 * k));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(w[0], w[1]), _mm_or_si128(w[2], w[3]))) != 0) break;
            for (int k = 0; k < 4; ++k) _mm_stream_si128(reinterpret_cast<__m128i *>(o + i + 16 * k), w[k]);
        }
        _mm_sfence();
        if (i < 16) i = 16; // no line streamed: the first vector is written
    }
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (_mm_movemask_epi8(v) != 0) break;
        // An unused stop, 0xFFFF, is a byte no ASCII vector holds.
        if (Stopping && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s0), _mm_cmpeq_epi8(v, s1)),
                                                       _mm_cmpeq_epi8(v, s2))) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
    }
    return i;
}

using utf8_windows = void;
constexpr size_t utf8_unit_bytes = 32;
#include "big5_kernels/kernel_entries.h"

} // namespace

extern const kernel sse2_kernel = {
    .name = "sse2",
    .blocks = blocks,
    .min_in = 32,
    .min_room = 32,
    .utf8_windows = nullptr,
};

} // namespace icv::big5_kernels
