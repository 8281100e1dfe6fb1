// The AVX-512 kernel (BW, VBMI and VBMI2): thirty-two characters a block,
// with no dependency from one character to the next.  A block is classified
// in masks, every character looked up at once (hanzi in gathers from the
// contiguous pages of the hanzi blocks, anything else in gathers from the
// pages that byte permutes of the page index pick), and the one- and
// two-byte results compacted in a register by a byte compress; masked
// stores write exactly the bytes converted.
// UTF-8 input goes through the same blocks, ASCII sixty-four bytes at a time.
// Everything below is built for the kernel's instruction sets; the module
// runs it only where the processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2"))),  \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2")
// GCC 12 takes the intrinsics' deliberately undefined vectors for
// uninitialised ones.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "big5_kernels/kernels.h"
#include "big5_kernels/utf8_blocks.h"

namespace icv::big5_kernels {

namespace {

constexpr uint32_t all = 0xFFFFFFFFu;

// The codes of the characters in lanes of d, each the offset of its
// character's entry from first (below 0x8000), which are looked up: a
// gather of 32-bit words starting one entry before each code, so that none
// reads past the table, keeping each word's upper half.
inline __m512i gather_codes(__m512i d, __mmask32 lanes, const uint16_t *first) {
    const __m512i before = _mm512_sub_epi16(d, _mm512_set1_epi16(1));
    const __m512i lo = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(before));
    const __m512i hi = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(before, 1));
    const __m512i glo =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(lanes), lo, first, 2);
    const __m512i ghi =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(lanes >> 16), hi, first, 2);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_srli_epi32(glo, 16))),
                              _mm512_cvtepi32_epi16(_mm512_srli_epi32(ghi, 16)), 1);
}

template <bool Stopping>
size_t run(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops &s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    const __m512i ascii_end = _mm512_set1_epi16(0x80);
    const __m512i hanzi_first = _mm512_set1_epi16(0x4E00);
    const __m512i hanzi_span = _mm512_set1_epi16(0xA000 - 0x4E00);
    // Lead byte first: a byte swap within each 16-bit code.
    const __m512i swap = _mm512_set4_epi32(0x0E0F0C0D, 0x0A0B0809, 0x06070405, 0x02030001);
    const __m512i s0 = _mm512_set1_epi16(static_cast<short>(s.unit[0]));
    const __m512i s1 = _mm512_set1_epi16(static_cast<short>(s.unit[1]));
    const __m512i s2 = _mm512_set1_epi16(static_cast<short>(s.unit[2]));
    const uint16_t *const hanzi = tab.pages[tab.page_index[0x4E]];
    const __m512i index0 = _mm512_loadu_si512(tab.page_index);
    const __m512i index1 = _mm512_loadu_si512(tab.page_index + 64);
    const __m512i index2 = _mm512_loadu_si512(tab.page_index + 128);
    const __m512i index3 = _mm512_loadu_si512(tab.page_index + 192);

    while (end - p >= 64 && oend - o >= 64) {
        __m512i v = _mm512_loadu_si512(p);
        __mmask32 ascii = _mm512_cmplt_epu16_mask(v, ascii_end);
        __mmask32 stop = 0;
        if (Stopping)
            stop = _mm512_cmpeq_epi16_mask(v, s0) | _mm512_cmpeq_epi16_mask(v, s1) | _mm512_cmpeq_epi16_mask(v, s2);
        if (ascii == all && stop == 0) {
            // Long ASCII stretches stay in this loop.
            for (;;) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm512_cvtepi16_epi8(v));
                p += 64;
                o += 32;
                if (end - p < 64 || oend - o < 64) break;
                v = _mm512_loadu_si512(p);
                if (_mm512_cmplt_epu16_mask(v, ascii_end) != all) break;
                if (Stopping && (_mm512_cmpeq_epi16_mask(v, s0) | _mm512_cmpeq_epi16_mask(v, s1) |
                                 _mm512_cmpeq_epi16_mask(v, s2)) != 0)
                    break;
            }
            continue;
        }
        const __mmask32 wide = ~ascii;
        __m512i codes;
        const __m512i d = _mm512_sub_epi16(v, hanzi_first);
        const __mmask32 hz = _mm512_cmplt_epu16_mask(d, hanzi_span);
        if ((hz | ascii) == all) {
            codes = gather_codes(d, hz, hanzi);
        } else {
            // The page of each character from the page index (its row, as
            // the low byte of each lane), then the entry in that page.
            const __m512i high = _mm512_srli_epi16(v, 8);
            const __m512i row = _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(high),
                                                                        _mm512_permutex2var_epi8(index0, high, index1),
                                                                        _mm512_permutex2var_epi8(index2, high, index3)),
                                                 _mm512_set1_epi16(0xFF));
            const __mmask32 paged = wide & _mm512_test_epi16_mask(row, row);
            const __m512i at = _mm512_or_si512(_mm512_slli_epi16(row, 8), _mm512_and_si512(v, _mm512_set1_epi16(0xFF)));
            codes = gather_codes(at, paged, tab.pages[0]);
        }
        const __mmask32 ok = (ascii | _mm512_test_epi16_mask(codes, codes)) & ~stop;
        const __m512i words = _mm512_mask_blend_epi16(wide, v, _mm512_shuffle_epi8(codes, swap));
        // The bytes to keep: the first of every character, the second of a
        // wide one.  Where the output goes next depends on the kinds of the
        // characters alone, never on the table's answers, which only decide
        // this rarely taken branch.
        if (ok != all) {
            const uint32_t take = _bzhi_u32(all, static_cast<unsigned>(__builtin_ctz(~ok)));
            const uint64_t keep = _pdep_u64(take, 0x5555555555555555u) | _pdep_u64(take & wide, 0xAAAAAAAAAAAAAAAAu);
            const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
            _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(keep, words));
            o += n;
            p += 2 * static_cast<unsigned>(__builtin_popcount(take));
            break;
        }
        if (ascii == 0) {
            _mm512_storeu_si512(o, words);
            o += 64;
            p += 64;
            continue;
        }
        const uint64_t keep = 0x5555555555555555u | _pdep_u64(wide, 0xAAAAAAAAAAAAAAAAu);
        const unsigned n = 32 + static_cast<unsigned>(__builtin_popcount(wide));
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(keep, words));
        o += n;
        p += 64;
    }
    *out = o;
    return static_cast<size_t>(p - in);
}

template <bool Stopping>
size_t ascii_vectors(const unsigned char *p, size_t n, unsigned char *o, const stops &s) {
    const __m512i s0 = _mm512_set1_epi8(static_cast<char>(s.unit[0]));
    const __m512i s1 = _mm512_set1_epi8(static_cast<char>(s.unit[1]));
    const __m512i s2 = _mm512_set1_epi8(static_cast<char>(s.unit[2]));
    size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const __m512i v = _mm512_loadu_si512(p + i);
        if (_mm512_movepi8_mask(v) != 0) break;
        // An unused stop, 0xFFFF, is a byte no ASCII vector holds.
        if (Stopping &&
            (_mm512_cmpeq_epi8_mask(v, s0) | _mm512_cmpeq_epi8_mask(v, s1) | _mm512_cmpeq_epi8_mask(v, s2)) != 0)
            break;
        _mm512_storeu_si512(o + i, v);
    }
    return i;
}

// A window's classes and candidates in one step.
byte_classes window_classes(const unsigned char *w, uint16_t *cand) {
    const __m512i v = _mm512_loadu_si512(w);
    const auto at_least = [&](int b) { return _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(b))); };
    const uint64_t high = at_least(0x80), c0 = at_least(0xC0), c2 = at_least(0xC2), e0 = at_least(0xE0),
                   f0 = at_least(0xF0);
    for (unsigned i = 0; i < 2; ++i) {
        const auto bytes = [&](unsigned k) {
            return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 32 * i + k)));
        };
        const __m512i b0 = bytes(0), b1 = _mm512_and_si512(bytes(1), _mm512_set1_epi16(0x3F)),
                      b2 = _mm512_and_si512(bytes(2), _mm512_set1_epi16(0x3F));
        const __m512i t2 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F)), 6), b1);
        const __m512i t3 = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(b0, 12), _mm512_slli_epi16(b1, 6)), b2);
        const __m512i u = _mm512_mask_blend_epi16(
            _mm512_cmplt_epu16_mask(b0, _mm512_set1_epi16(0x80)),
            _mm512_mask_blend_epi16(_mm512_cmpge_epu16_mask(b0, _mm512_set1_epi16(0xE0)), t2, t3), b0);
        _mm512_store_si512(cand + 32 * i, u);
    }
    return {
        .ascii = ~high,
        .cont = high & ~c0,
        .lead2 = c2 & ~e0,
        .lead3 = e0 & ~f0,
        .e0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
        .ed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED))),
        .below_a0 = high & ~at_least(0xA0),
    };
}

// The candidates at the bits of starts in a byte compress per half, their
// offsets too.
size_t compact_units(const uint16_t *cand, uint64_t starts, unsigned char *u, uint16_t *at, size_t base) {
    const __m512i offsets =
        _mm512_add_epi16(_mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                          12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                         _mm512_set1_epi16(static_cast<short>(base)));
    const __mmask32 lo = static_cast<__mmask32>(starts), hi = static_cast<__mmask32>(starts >> 32);
    const unsigned n = static_cast<unsigned>(__builtin_popcount(lo));
    _mm512_storeu_si512(u, _mm512_maskz_compress_epi16(lo, _mm512_load_si512(cand)));
    _mm512_storeu_si512(u + 2 * n, _mm512_maskz_compress_epi16(hi, _mm512_load_si512(cand + 32)));
    _mm512_storeu_si512(at, _mm512_maskz_compress_epi16(lo, offsets));
    _mm512_storeu_si512(at + n, _mm512_maskz_compress_epi16(hi, _mm512_add_epi16(offsets, _mm512_set1_epi16(32))));
    return n + static_cast<unsigned>(__builtin_popcount(hi));
}

struct windows {
    static byte_classes classes(const unsigned char *w, uint16_t *cand) { return window_classes(w, cand); }
    static size_t compact(const uint16_t *cand, uint64_t starts, unsigned char *u, uint16_t *at, size_t base) {
        return compact_units(cand, starts, u, at, base);
    }
};

// No streaming stores for long runs of ASCII here: not measured on a
// processor that runs this kernel.
constexpr size_t stream_from = size_t{1} << 62;
size_t stream_ascii_units(const unsigned char *, const unsigned char *, unsigned char *, unsigned char *) { return 0; }

using utf8_windows = windows;
constexpr size_t utf8_unit_bytes = 64;
#include "big5_kernels/kernel_entries.h"

} // namespace

extern const kernel avx512_kernel = {
    .name = "avx512",
    .blocks = blocks,
    .min_in = 64,
    .min_room = 64,
    .utf8_windows = utf8_windows_entry<>,
};

} // namespace icv::big5_kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
