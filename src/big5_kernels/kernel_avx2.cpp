// The AVX2 kernel: sixteen characters a block.  A block of ASCII and hanzi
// goes with no dependency from one character to the next: classified in
// masks, its hanzi looked up at their offsets in the contiguous pages of the
// hanzi blocks, and the one- and two-byte results compacted in a register by
// a byte shuffle chosen by each half's mask of wide characters.  A block with
// other characters goes character by character.
// UTF-8 input goes through the same blocks, ASCII thirty-two bytes at a time.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif

#include <immintrin.h>

#include "big5_kernels/kernels.h"
#include "big5_kernels/utf8_blocks.h"

namespace icv::big5_kernels {

namespace {

inline uint32_t unit_at(const unsigned char *p) { return p[0] | p[1] << 8; }

inline uint32_t lookup(big5_encoding tab, uint32_t u) { return tab.pages[tab.page_index[u >> 8]][u & 0xFF]; }

// For eight characters of two bytes each, bit k set when character k is
// wide: the bytes to keep in order (both of a wide character, the first of
// an ASCII one), then zeros.
struct shuffles {
    alignas(16) uint8_t ctl[256][16];
};
constexpr shuffles make_shuffles() {
    shuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned k = 0; k < 8; ++k) {
            t.ctl[m][n++] = static_cast<uint8_t>(2 * k);
            if (m >> k & 1) t.ctl[m][n++] = static_cast<uint8_t>(2 * k + 1);
        }
        while (n < 16) t.ctl[m][n++] = 0x80;
    }
    return t;
}
constexpr shuffles compact = make_shuffles();

inline __m128i load128(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store128(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

inline __m256i stops_in(__m256i v, __m256i s0, __m256i s1, __m256i s2) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(v, s0), _mm256_cmpeq_epi16(v, s1)),
                           _mm256_cmpeq_epi16(v, s2));
}

// Puts back the bytes from offset from of the 16 at at that a compacted
// block's stores covered past its output.
inline void put_back(unsigned char *at, __m128i kept, int from) {
    const __m128i from_kept = _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm_set1_epi8(static_cast<char>(from - 1)));
    store128(at, _mm_blendv_epi8(load128(at), kept, from_kept));
}

// The codes of sixteen characters at the entry offsets at (signed 16-bit
// lanes) from base, read one by one: sixteen scalar loads cost less than
// two gathers on processors that split them into a load per lane anyway.
inline __m256i looked_up(const uint16_t *base, __m256i at) {
    alignas(32) int16_t idx[16];
    alignas(32) uint16_t r[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(idx), at);
    for (int k = 0; k < 16; ++k) r[k] = base[idx[k]];
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(r));
}

// Runs of ASCII whose output may be this long go to memory in streaming
// stores: lines overwritten whole need no read for ownership, and an
// output of this size leaves the caches anyway.
constexpr size_t stream_from = size_t{1} << 20;

// Streams whole lines of ASCII from UCS-2LE at p into the output at o,
// from the aligned line at or before o (at least 32 bytes of this run of
// ASCII are before o, and are written again as they stand) while both
// vectors of each line are ASCII.  Returns how far the output advanced
// past o (the input twice as far), or 0.
// Out of line: taken once in a megabyte, it would only crowd the registers
// of the loops it is called from.
__attribute__((noinline)) size_t stream_ascii_units(const unsigned char *p, const unsigned char *end, unsigned char *o,
                                                    unsigned char *oend) {
    const size_t back = reinterpret_cast<uintptr_t>(o) & 31;
    const unsigned char *q = p - 2 * back;
    unsigned char *d = o - back;
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
    while (end - q >= 128 && oend - d >= 64) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32));
        const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 64));
        const __m256i w3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 96));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(w0, w1), _mm256_or_si256(w2, w3)), high)) break;
        _mm256_stream_si256(reinterpret_cast<__m256i *>(d),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), 0xD8));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(d + 32),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(w2, w3), 0xD8));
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
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i hanzi_first = _mm256_set1_epi16(0x4E00);
    const __m256i hanzi_last = _mm256_set1_epi16(0x9FFF - 0x4E00);
    // Lead byte first: a byte swap within each 16-bit code.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i s0 = _mm256_set1_epi16(static_cast<short>(s.unit[0]));
    const __m256i s1 = _mm256_set1_epi16(static_cast<short>(s.unit[1]));
    const __m256i s2 = _mm256_set1_epi16(static_cast<short>(s.unit[2]));
    const uint16_t *const hanzi16 = tab.pages[tab.page_index[0x4E]];
    // The punctuation pages' distances from the hanzi pages, in entries
    // (the table has fewer than 128 pages, so they fit in 16 bits).
    const auto distance = [&tab](unsigned page) {
        return _mm256_set1_epi16(static_cast<short>((tab.page_index[page] - tab.page_index[0x4E]) * 256));
    };
    const __m256i off_ff = distance(0xFF), off_30 = distance(0x30), off_20 = distance(0x20);
    // A compacted block's two stores reach up to eight bytes past its
    // output; those bytes, read before the stores, are put back when no
    // later store covers them.
    bool covered = false;
    bool by_serial = false; // the last character was written one by one
    unsigned char kept_byte = 0;
    unsigned char *fix_at = o;
    __m128i kept = _mm_setzero_si128();
    int fix_from = 0;

    while (end - p >= 32 && oend - o >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i asc = _mm256_cmpeq_epi16(_mm256_and_si256(v, high), zero);
        const uint32_t am = static_cast<uint32_t>(_mm256_movemask_epi8(asc));
        uint32_t sm = 0;
        if (Stopping) sm = static_cast<uint32_t>(_mm256_movemask_epi8(stops_in(v, s0, s1, s2)));
        if (am == 0xFFFFFFFFu && sm == 0) {
            // Long ASCII stretches stay in this loop, two blocks a step.
            store128(o, _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
            p += 32;
            o += 16;
            covered = false;
            by_serial = false;
            while (end - p >= 64 && oend - o >= 32) {
                const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
                const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
                if (!_mm256_testz_si256(_mm256_or_si256(w0, w1), high)) break;
                if (Stopping &&
                    _mm256_movemask_epi8(_mm256_or_si256(stops_in(w0, s0, s1, s2), stops_in(w1, s0, s1, s2))) != 0)
                    break;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                                    _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), 0xD8));
                p += 64;
                o += 32;
            }
            continue;
        }
        const __m256i d = _mm256_sub_epi16(v, hanzi_first);
        const __m256i hz = _mm256_cmpeq_epi16(_mm256_min_epu16(d, hanzi_last), d);
        {
            __m256i codes;
            if ((static_cast<uint32_t>(_mm256_movemask_epi8(hz)) | am) == 0xFFFFFFFFu) {
                // ASCII at offset 0, whose entry the blend below replaces.
                codes = looked_up(hanzi16, _mm256_and_si256(d, hz));
            } else if (const __m256i hi8 = _mm256_srli_epi16(v, 8),
                       in_ff = _mm256_cmpeq_epi16(hi8, _mm256_set1_epi16(0xFF)),
                       in_30 = _mm256_cmpeq_epi16(hi8, _mm256_set1_epi16(0x30)),
                       in_20 = _mm256_cmpeq_epi16(hi8, _mm256_set1_epi16(0x20));
                       (static_cast<uint32_t>(_mm256_movemask_epi8(
                            _mm256_or_si256(_mm256_or_si256(hz, in_ff), _mm256_or_si256(in_30, in_20)))) |
                        am) == 0xFFFFFFFFu) {
                // Hanzi and the pages of punctuation (fullwidth forms, CJK
                // symbols, general punctuation): offsets into the hanzi
                // pages, the others at their signed distance from those.
                const __m256i page_at =
                    _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(in_ff, off_ff), _mm256_and_si256(in_30, off_30)),
                                    _mm256_and_si256(in_20, off_20));
                const __m256i at =
                    _mm256_blendv_epi8(_mm256_add_epi16(page_at, _mm256_and_si256(v, _mm256_set1_epi16(0xFF))), d, hz);
                codes = looked_up(hanzi16, _mm256_andnot_si256(asc, at));
            } else {
                // Characters of other pages (Latin, Greek, box drawing,
                // Hangul, which Big5 lacks) are rare in Big5 text: the
                // block goes character by character below.
                codes = zero;
            }
            const uint32_t unmapped = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(codes, zero)));
            // Where the output goes next depends on the kinds of the
            // characters alone; the table's answers only decide this
            // rarely taken branch.
            if (((am | ~unmapped) & ~sm) == 0xFFFFFFFFu) {
                const __m256i words = _mm256_blendv_epi8(_mm256_shuffle_epi8(codes, swap), v, asc);
                if (am == 0) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), words);
                    p += 32;
                    o += 32;
                    covered = false;
                    by_serial = false;
                    continue;
                }
                const unsigned wm = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
                                        _mm256_castsi256_si128(asc), _mm256_extracti128_si256(asc, 1)))) &
                                    0xFFFF;
                const unsigned m0 = wm & 0xFF, m1 = wm >> 8;
                const __m256i ctl = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(compact.ctl[m0])),
                                                            load128(compact.ctl[m1]), 1);
                const __m256i r = _mm256_shuffle_epi8(words, ctl);
                const int n0 = 8 + __builtin_popcount(m0);
                const int n = n0 + 8 + __builtin_popcount(m1);
                kept = load128(o + 16);
                store128(o, _mm256_castsi256_si128(r));
                store128(o + n0, _mm256_extracti128_si256(r, 1));
                fix_at = o + 16;
                fix_from = n - 16;
                covered = true;
                by_serial = false;
                p += 32;
                o += n;
                continue;
            }
        }
        // A block with characters of other pages, or with one that is not
        // plain: character by character, without branching on the kind of
        // character.  An ASCII character stores a second byte too, which
        // the next character overwrites; the byte it covered is kept to put
        // back when the last character written was such a one.
        if (covered) {
            put_back(fix_at, kept, fix_from);
            covered = false;
        }
        if (am == 0) {
            // Sixteen wide characters (no stop is one): each looked up and
            // written as its two bytes, as the SSE2 kernel does, which on
            // text of other pages (the user-defined area of CP950, say) ran
            // twice as fast as the loop below.
            for (int k = 0; k < 16; ++k) {
                const uint32_t t = lookup(tab, unit_at(p));
                if (t == 0) goto done; // unmappable, illegal or a mark
                o[0] = static_cast<unsigned char>(t >> 8);
                o[1] = static_cast<unsigned char>(t);
                o += 2;
                p += 2;
            }
            by_serial = false;
            continue;
        }
        // Eight characters a loop of fixed count, as the portable kernel's
        // blocks: from here on no dearer than that kernel.
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 8; ++k) {
                const uint32_t u = unit_at(p);
                const uint32_t mask = 0u - ((u >> 7) != 0);
                const uint32_t t = lookup(tab, u);
                if (__builtin_expect(
                        (t | ~mask) == 0 || (Stopping && (u == s.unit[0] || u == s.unit[1] || u == s.unit[2])), 0))
                    goto done;
                const uint32_t pair = ((t >> 8 | t << 8) & mask) | (u & ~mask);
                kept_byte = o[1];
                o[0] = static_cast<unsigned char>(pair);
                o[1] = static_cast<unsigned char>(pair >> 8);
                o += 1 + (mask & 1);
                p += 2;
                by_serial = true;
            }
    }
done:
    if (covered) put_back(fix_at, kept, fix_from);
    if (by_serial && unit_at(p - 2) < 0x80) *o = kept_byte;
    *out = o;
    return static_cast<size_t>(p - in);
}

template <bool Stopping>
size_t ascii_vectors(const unsigned char *p, size_t n, unsigned char *o, const stops &s) {
    const __m256i s0 = _mm256_set1_epi8(static_cast<char>(s.unit[0]));
    const __m256i s1 = _mm256_set1_epi8(static_cast<char>(s.unit[1]));
    const __m256i s2 = _mm256_set1_epi8(static_cast<char>(s.unit[2]));
    size_t i = 0;
    if (!Stopping && n >= stream_from) {
        // A long output streams past the caches: no read for ownership of
        // lines that are overwritten whole.  The first vector unaligned,
        // then aligned pairs while both are ASCII.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        if (_mm256_movemask_epi8(v) != 0) return 0;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
        i = 32 - (reinterpret_cast<uintptr_t>(o) & 31);
        for (; n - i >= 64; i += 64) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
            if (_mm256_movemask_epi8(_mm256_or_si256(w0, w1)) != 0) break;
            _mm256_stream_si256(reinterpret_cast<__m256i *>(o + i), w0);
            _mm256_stream_si256(reinterpret_cast<__m256i *>(o + i + 32), w1);
        }
        _mm_sfence();
        if (i < 32) i = 32; // no line streamed: the first vector is written
    }
    for (; n - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        if (_mm256_movemask_epi8(v) != 0) break;
        // An unused stop, 0xFFFF, is a byte no ASCII vector holds.
        if (Stopping &&
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, s0), _mm256_cmpeq_epi8(v, s1)),
                                                 _mm256_cmpeq_epi8(v, s2))) != 0)
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), v);
    }
    // Then half a vector: runs of ASCII in other text are often shorter.
    if (n - i >= 16) {
        const __m128i v = load128(p + i);
        if (_mm_movemask_epi8(v) != 0) return i;
        if (Stopping && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(s0)),
                                                                    _mm_cmpeq_epi8(v, _mm256_castsi256_si128(s1))),
                                                       _mm_cmpeq_epi8(v, _mm256_castsi256_si128(s2)))) != 0)
            return i;
        store128(o + i, v);
        i += 16;
    }
    return i;
}

// A window's classes and candidates, thirty-two bytes a step.  Signed
// compares: 80-BF are the bytes below -64, C0 and above the negative ones
// from -64.  Inlined into the decoding loop: out of line, its seven masks
// went through memory and real text ran a fifth slower.
__attribute__((always_inline)) inline byte_classes window_classes(const unsigned char *w, uint16_t *cand) {
    byte_classes c{};
    for (unsigned i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 32 * i));
        const auto bits = [&](__m256i m) {
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << 32 * i;
        };
        const uint64_t high = bits(v);
        const uint64_t c0 = bits(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-65))) & high;
        const uint64_t c2 = bits(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-63))) & high;
        const uint64_t e0 = bits(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-33))) & high;
        const uint64_t f0 = bits(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-17))) & high;
        c.ascii |= ~high & uint64_t{0xFFFFFFFF} << 32 * i;
        c.cont |= high & ~c0;
        c.lead2 |= c2 & ~e0;
        c.lead3 |= e0 & ~f0;
        c.e0 |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))));
        c.ed |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xED))));
        c.below_a0 |= bits(_mm256_cmpgt_epi8(_mm256_set1_epi8(-96), v));
    }
    for (unsigned i = 0; i < 4; ++i) {
        const __m256i b0 = _mm256_cvtepu8_epi16(load128(w + 16 * i));
        const __m256i b1 = _mm256_and_si256(_mm256_cvtepu8_epi16(load128(w + 16 * i + 1)), _mm256_set1_epi16(0x3F));
        const __m256i b2 = _mm256_and_si256(_mm256_cvtepu8_epi16(load128(w + 16 * i + 2)), _mm256_set1_epi16(0x3F));
        const __m256i t2 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), b1);
        const __m256i t3 = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_slli_epi16(b1, 6)), b2);
        const __m256i one = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), b0);
        const __m256i three = _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xDF));
        const __m256i u = _mm256_blendv_epi8(_mm256_blendv_epi8(t2, t3, three), b0, one);
        _mm256_store_si256(reinterpret_cast<__m256i *>(cand + 16 * i), u);
    }
    return c;
}

// For eight 16-bit lanes, bit k set when lane k is kept: the bytes of the
// kept lanes in order, then zeros.
constexpr shuffles make_lane_shuffles() {
    shuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned k = 0; k < 8; ++k)
            if (m >> k & 1) {
                t.ctl[m][n++] = static_cast<uint8_t>(2 * k);
                t.ctl[m][n++] = static_cast<uint8_t>(2 * k + 1);
            }
        while (n < 16) t.ctl[m][n++] = 0x80;
    }
    return t;
}
constexpr shuffles keep_lanes = make_lane_shuffles();

struct windows {
    static byte_classes classes(const unsigned char *w, uint16_t *cand) { return window_classes(w, cand); }
    // Eight candidates at a time, by a byte shuffle chosen by their eight
    // bits of starts; each store covers up to seven entries past the kept
    // ones, which the next overwrites (utf8_run leaves room for them).
    static size_t compact(const uint16_t *cand, uint64_t starts, unsigned char *u, uint16_t *at, size_t base) {
        size_t n = 0;
        const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        for (unsigned i = 0; i < 8 && (starts >> 8 * i) != 0; ++i) {
            const unsigned m = static_cast<unsigned>(starts >> 8 * i) & 0xFF;
            const __m128i ctl = load128(keep_lanes.ctl[m]);
            store128(u + 2 * n, _mm_shuffle_epi8(load128(cand + 8 * i), ctl));
            const __m128i offsets = _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(base + 8 * i)));
            store128(at + n, _mm_shuffle_epi8(offsets, ctl));
            n += static_cast<size_t>(__builtin_popcount(m));
        }
        return n;
    }
};

using utf8_windows = windows;
constexpr size_t utf8_unit_bytes = 32;
#include "big5_kernels/kernel_entries.h"

} // namespace

extern const kernel avx2_kernel = {
    .name = "avx2",
    .blocks = blocks,
    .min_in = 32,
    .min_room = 32,
    .utf8_windows = utf8_windows_entry<>,
};

} // namespace icv::big5_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
